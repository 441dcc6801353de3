// A window message as the window framework hands it to a form's window
// procedure and message map, and the message numbers the framework and the
// main window handle (with Windows' values).
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace zentrel::ui {

struct Message {
  std::uint32_t msg = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::intptr_t result = 0;  // what the window procedure returns to the sender
};

inline constexpr std::uint32_t kWmClose = platform::kWmClose;
inline constexpr std::uint32_t kWmCommand = 0x0111u;
inline constexpr std::uint32_t kWmSysCommand = 0x0112u;
inline constexpr std::uint32_t kWmMouseMove = 0x0200u;
inline constexpr std::uint32_t kWmLButtonDown = 0x0201u;
inline constexpr std::uint32_t kWmLButtonUp = 0x0202u;
inline constexpr std::uint32_t kWmLButtonDblClk = 0x0203u;
inline constexpr std::uint32_t kWmRButtonDown = 0x0204u;
inline constexpr std::uint32_t kWmRButtonUp = 0x0205u;

// System commands (WM_SYSCOMMAND's wParam). The system keeps its own flags in
// the four low bits, so a command is compared with those bits cleared.
inline constexpr std::uintptr_t kSysCommandMask = ~std::uintptr_t{0xF};
inline constexpr std::uintptr_t kScMinimize = 0xF020u;
inline constexpr std::uintptr_t kScClose = 0xF060u;

// The framework's own messages, in the range Windows leaves to applications
// (WM_APP to 0xBFFF) and far from anything a form uses itself.
// kCmApplyComponent: apply the component changes that wait for the window
// (posted by the component setters, from any thread).
inline constexpr std::uint32_t kCmApplyComponent = 0xB001u;

}  // namespace zentrel::ui
