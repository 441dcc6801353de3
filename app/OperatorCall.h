// Calls the operator who hid the window in the notification area, when the
// desk needs them: the feeding loop ended with an error, the autoloader was
// removed, or the input ran out of discs. A balloon from the tray icon tells
// it once; a newer call replaces one not yet made, and the shell replaces a
// balloon still showing. A call the shell refuses (it is restarting, or does
// not answer) stays until the shell takes it, and is made when the shell
// comes back, unless the window was shown meanwhile. The status line and the
// log are left as they are.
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

  // On the window's thread, at kWmOperatorCall and when the shell comes
  // back: makes the call as a balloon of the icon `trayIconId` of `window`
  // when `hidden` (the window is hidden and the icon is there). The call is
  // done with once the shell took it, or when the window is not hidden: the
  // operator sees the status line.
  void Make(platform::WindowHandle window, std::uint32_t trayIconId, bool hidden);

  // On the window's thread, when the window is shown: a call not yet made is
  // done with.
  void Drop();

 private:
  platform::Mutex mutex_{"operator call"};
  std::optional<std::string> pending_;
  std::uint64_t posted_ = 0;  // calls posted so far: tells a newer call from the one being made
};

}  // namespace zentrel::app
