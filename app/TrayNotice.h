// What the notification icon tells the operator while the window is hidden:
// its tip, and a balloon ("Zentrel" above a line of text, as information or
// as a warning). The log-save notice and the operator's call both tell
// through it, and both count a balloon as told only once the shell took it:
// the shell refuses while it is not there (at log-on, or restarting) and may
// not answer in time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Records.h"
#include "platform/Types.h"

namespace zentrel::app {

// The name above every balloon, and the icon's tip while all is well.
inline constexpr const char* kProgramName = "Zentrel";

struct Balloon {
  enum class Kind { kInfo, kWarning };
  std::string text;
  Kind kind = Kind::kInfo;
};

struct TrayNotice {
  std::optional<std::string> tip;  // the icon's new tip; none: left as it is
  std::optional<Balloon> balloon;
};

// The record of the icon `trayIconId` of `window`, with nothing to change
// yet. The record carries 32-bit handles, as the 32-bit shell reads them;
// window and icon handles fit in 32 bits on 64-bit Windows too.
platform::NotifyIconData TrayIconRecord(platform::WindowHandle window, std::uint32_t trayIconId);

// On the window's thread: tells `notice` through the icon `trayIconId` of
// `window`, which must be there; true when the shell took it.
bool TellByTrayIcon(platform::WindowHandle window, std::uint32_t trayIconId, const TrayNotice& notice);

}  // namespace zentrel::app
