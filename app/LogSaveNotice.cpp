#include "app/LogSaveNotice.h"

#include "app/TrayNotice.h"
#include "log/EventLog.h"
#include "platform/Desktop.h"

namespace zentrel::app {
namespace {

std::string Reason(const LogSaveState& state) {
  switch (state.error) {
    case eventlog::FileError::kAccessDenied:
      return "access denied";
    case eventlog::FileError::kInUse:
      return "in use by another program";
    case eventlog::FileError::kDiskFull:
      return "disk full";
    case eventlog::FileError::kIsFolder:
      return "a folder is named " + state.file;
    case eventlog::FileError::kNotFound:
      return "folder not found";
    default:
      return "file error";
  }
}

// A full disk, for example, gives "Zentrel: the log cannot be saved (disk full)".
std::string Warning(const LogSaveState& state) {
  return std::string(kProgramName) + ": the log cannot be saved (" + Reason(state) + ")";
}

std::string Tip(const LogSaveState& state) {
  return state.saving ? kProgramName : Warning(state);
}

}  // namespace

std::string LogSaveNotice::TrayTip() {
  return Tip(CurrentLogSaveState());
}

void LogSaveNotice::Forward(platform::WindowHandle window) {
  // The listener captures the window handle and not the notice object, and posting does not make
  // the logging thread wait for the window.
  SetLogSaveListener([window] { platform::desktop().PostMessage(window, kWmLogSaveState, 0, 0); });
}

void LogSaveNotice::Show(platform::WindowHandle window, std::uint32_t trayIconId) {
  const LogSaveState state = CurrentLogSaveState();
  const bool tellFailure = !state.saving && !failureTold_;
  const bool tellRecovery = state.saving && failureTold_ && !recoveryTold_;
  TrayNotice notice{Tip(state), std::nullopt};
  if (tellFailure) {
    // Only the newest lines that fit the log are kept, and only while the
    // program runs.
    notice.balloon = Balloon{"The log cannot be saved (" + Reason(state) +
                                 "). Its newest messages are kept in memory until it can be, but lost if "
                                 "Zentrel ends first.",
                             Balloon::Kind::kWarning};
  } else if (tellRecovery) {
    notice.balloon = Balloon{"The log is saved again.", Balloon::Kind::kInfo};
  }
  // Told only once the shell has shown it: a refused notice is told again
  // at the next change, or when the shell comes back.
  if (TellByTrayIcon(window, trayIconId, notice) && notice.balloon) {
    (tellFailure ? failureTold_ : recoveryTold_) = true;
  }
}

}  // namespace zentrel::app
