// The autoloader's command frames: exactly 8 bytes, written in one piece:
// 00 00, a command letter, a parameter byte, four bytes 00. They are
// constants; nothing is computed into them.
#pragma once

#include <array>
#include <cstdint>

namespace zentrel::link {

using Frame = std::array<std::uint8_t, 8>;

inline constexpr std::size_t kFrameLetter = 2;     // byte holding the command letter
inline constexpr std::size_t kFrameParameter = 3;  // byte holding the parameter

inline constexpr Frame CmdStatus{0x00, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00};        // 'C' 00
inline constexpr Frame CmdLoad{0x00, 0x00, 0x52, 0x01, 0x00, 0x00, 0x00, 0x00};          // 'R' 01
inline constexpr Frame CmdUnloadStep1{0x00, 0x00, 0x47, 0x01, 0x00, 0x00, 0x00, 0x00};   // 'G' 01
inline constexpr Frame CmdReflashStep1{0x00, 0x00, 0x47, 0x99, 0x00, 0x00, 0x00, 0x00};  // 'G' 99
inline constexpr Frame CmdUnloadStep2{0x00, 0x00, 0x52, 0x02, 0x00, 0x00, 0x00, 0x00};   // 'R' 02
inline constexpr Frame CmdRejectStep2{0x00, 0x00, 0x52, 0x03, 0x00, 0x00, 0x00, 0x00};   // 'R' 03
inline constexpr Frame CmdInit{0x00, 0x00, 0x49, 0x00, 0x00, 0x00, 0x00, 0x00};          // 'I' 00

}  // namespace zentrel::link
