// The node key of a port node: six flag characters at fixed positions, then
// the node identity, which is exactly the middle part of the device's USB
// device interface path \\?\usb#<identity>#{a5dcbf10-...}.
//
//   0  present mark   '0'; '1' only inside a prune, between mark and sweep
//   1  claimed flag   '0' not claimed, '1' claimed by device selection
//   2  kind letter    'A' 'M' 'N' 'C' 'D' 'P'
//   3  drive letter   '0' none known, else the letter
//   4  service flag   'Y' the instance has a "Service" value, else 'N'
//   5  port           one character: '1'..'9', then 'A'..'Z' for ports 10 to 35
//                     and '+' for higher ports (the full decimal number is in
//                     the identity of a device registered by its location)
//   6- identity       vid_xxxx&pid_xxxx#<instance part>
//
// Keeping the port to one character keeps the identity at position 6 for
// every port number, so no reader ever misreads a key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zentrel::usb {

inline constexpr std::size_t kKeyPresentMark = 0;
inline constexpr std::size_t kKeyClaimed = 1;
inline constexpr std::size_t kKeyKind = 2;
inline constexpr std::size_t kKeyDrive = 3;
inline constexpr std::size_t kKeyService = 4;
inline constexpr std::size_t kKeyPort = 5;
inline constexpr std::size_t kKeyIdentity = 6;

// The one-character port of key position 5.
char PortCharacter(int port);

// The instance part of a device that Windows registers by its location: the
// hub's parent-id prefix, "&" and the port in decimal.
std::string LocationInstance(std::string_view hubPrefix, int port);

// "00000" + port character + "vid_%04x&pid_%04x#" + instance part.
std::string BuildNodeKey(int port, std::uint16_t vendorId, std::uint16_t productId,
                         std::string_view instance);

// The key from position 6 on; empty for a key shorter than that.
std::string_view NodeIdentity(std::string_view key);

// 'A' when the key contains "vid_7158", else 'M' when it contains "vid_8158",
// else 'N'.
char KindLetterOf(std::string_view key);

// The 17 characters of the key from its first "vid" (fewer when the key ends
// sooner; none without "vid"), upper case, NUL-terminated into `out`.
void CopyVidPid(std::string_view key, char (&out)[20]);

}  // namespace zentrel::usb
