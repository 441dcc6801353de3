// Calls the operator who hid the window in the notification area, when the
// desk needs them: the feeding loop ended with an error, the autoloader was
// removed, or the input ran out of discs. A balloon from the tray icon tells
// it once; a newer call replaces one not yet shown, and the shell replaces a
// balloon still showing. The status line and the log are left as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Sync.h"
#include "platform/Types.h"

namespace zentrel::app {

// Posted to the main window when the operator is to be called.
inline constexpr std::uint32_t kWmOperatorCall = platform::kWmApp + 102;

// What the balloon says when the feeding loop has taken a disc off and no
// disc waits in the input (the loop goes on waiting for the drive's tray).
inline constexpr const char* kAskForDiscs =
    "The input is empty: put discs into the autoloader. The feeding loop waits for them.";

class OperatorCall {
 public:
  // From any thread: keeps `text` as the call to make, replacing one not yet
  // made, and posts kWmOperatorCall to `window`.
  void Post(platform::WindowHandle window, std::string text);

  // On the window's thread, at kWmOperatorCall: makes the call as a balloon
  // of the icon `trayIconId` of `window` when `hidden` (the window is hidden
  // and the icon is there); either way the call is done with.
  void Make(platform::WindowHandle window, std::uint32_t trayIconId, bool hidden);

 private:
  platform::Mutex mutex_{"operator call"};
  std::optional<std::string> pending_;
};

}  // namespace zentrel::app
