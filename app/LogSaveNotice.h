// Tells the operator when the event log cannot be saved, and when it is saved
// again, without stopping anything: the tray icon's tip says so for as long
// as it lasts, and a balloon from the icon tells the first failure of the run
// and the recovery that follows it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Types.h"

namespace zentrel::app {

// Posted to the main window when the log's save state changes.
inline constexpr std::uint32_t kWmLogSaveState = platform::kWmApp + 101;

class LogSaveNotice {
 public:
  // The tray icon's tip: "Zentrel", or why the log cannot be saved.
  static std::string TrayTip();

  // From now on, changes of the log's save state reach `window` as
  // kWmLogSaveState, whichever thread logged.
  static void Forward(platform::WindowHandle window);

  // On the window's thread, at kWmLogSaveState and when the shell comes
  // back: shows the current state in the tip of the icon `trayIconId` of
  // `window`, which must be there, and a balloon not yet shown.
  void Show(platform::WindowHandle window, std::uint32_t trayIconId);

 private:
  bool failureTold_ = false;   // a balloon told a failure in this run
  bool recoveryTold_ = false;  // ... and the recovery after it
};

}  // namespace zentrel::app
