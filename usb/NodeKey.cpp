/*
 * Builds the text keys that identify port nodes and reads parts back out of them. The flags start
 * as '0' and the scan overwrites them in place, one character each, so the identity keeps its
 * position.
 */
#include "usb/NodeKey.h"

#include <algorithm>

#include "platform/AsciiCase.h"
#include "usb/WindowsNames.h"

namespace zentrel::usb {

char PortCharacter(int port) {
  if (port >= 1 && port <= 9) return static_cast<char>('0' + port);
  if (port >= 10 && port <= 35) return static_cast<char>('A' + (port - 10));
  return '+';
}

std::string LocationInstance(std::string_view hubPrefix, int port) {
  std::string instance(hubPrefix);
  instance += '&';
  instance += std::to_string(port);
  return instance;
}

// Port 12, vendor 0x7158, product 0x0611 and instance "5&1a2b&12" give
// "00000Cvid_7158&pid_0611#5&1a2b&12".
std::string BuildNodeKey(int port, std::uint16_t vendorId, std::uint16_t productId,
                         std::string_view instance) {
  std::string key = "00000";
  key += PortCharacter(port);
  key += VidPidText(vendorId, productId);
  key += '#';
  key += instance;
  return key;
}

std::string_view NodeIdentity(std::string_view key) {
  // The size test also keeps substr from throwing on a key shorter than six characters.
  return key.size() > kKeyIdentity ? key.substr(kKeyIdentity) : std::string_view{};
}

char KindLetterOf(std::string_view key) {
  if (key.find("vid_7158") != std::string_view::npos) return 'A';
  if (key.find("vid_8158") != std::string_view::npos) return 'M';
  return 'N';
}

void CopyVidPid(std::string_view key, char (&out)[20]) {
  constexpr std::size_t kVidPidLength = 17;
  // At most 17 of the 20 characters are written below, so these zeros end the text.
  std::fill(std::begin(out), std::end(out), '\0');
  const std::size_t at = key.find("vid");
  if (at == std::string_view::npos) return;
  const std::string upper = platform::ToUpperAscii(key.substr(at, kVidPidLength));
  std::copy(upper.begin(), upper.end(), out);
}

}  // namespace zentrel::usb
