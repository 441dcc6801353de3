/*
 * Turns the log's save state into the tray icon's tip and, at turning points, a balloon. A change
 * is only signalled by a posted message without data; the window's thread then reads the current
 * state afresh. The two flags are never cleared here, so once both are set later changes alter the
 * tip alone.
 */
#include "app/LogSaveNotice.h"

#include <cstdio>

#include "log/EventLog.h"
#include "platform/Desktop.h"

namespace zentrel::app {
namespace {

constexpr const char* kProgramName = "Zentrel";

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

}  // namespace

std::string LogSaveNotice::TrayTip() {
  const LogSaveState state = CurrentLogSaveState();
  return state.saving ? kProgramName : Warning(state);
}

void LogSaveNotice::Forward(platform::WindowHandle window) {
  // The listener captures the window handle and not the notice object, and posting does not make
  // the logging thread wait for the window.
  SetLogSaveListener([window] { platform::desktop().PostMessage(window, kWmLogSaveState, 0, 0); });
}

void LogSaveNotice::Show(platform::WindowHandle window, std::uint32_t trayIconId) {
  const LogSaveState state = CurrentLogSaveState();
  platform::NotifyIconData data{};
  data.cbSize = sizeof(data);
  data.hWnd = static_cast<std::uint32_t>(window);
  data.uID = trayIconId;
  // Names the tip as the only valid field, so the icon's picture and callback message stay as they
  // were added.
  data.uFlags = platform::kNifTip;
  std::snprintf(data.szTip, sizeof(data.szTip), "%s", TrayTip().c_str());
  // With failure, recovery, failure, the first two each get a balloon; at the third both
  // conditions are false.
  const bool tellFailure = !state.saving && !failureTold_;
  const bool tellRecovery = state.saving && failureTold_ && !recoveryTold_;
  if (tellFailure || tellRecovery) {
    data.uFlags |= platform::kNifInfo;
    data.dwInfoFlags = tellFailure ? platform::kNiifWarning : platform::kNiifInfo;
    std::snprintf(data.szInfoTitle, sizeof(data.szInfoTitle), "%s", kProgramName);
    if (tellFailure) {
      // Only the newest lines that fit the log are kept, and only while the
      // program runs.
      std::snprintf(data.szInfo, sizeof(data.szInfo),
                    "The log cannot be saved (%s). Its newest messages are kept in memory until it can be, "
                    "but lost if Zentrel ends first.",
                    Reason(state).c_str());
    } else {
      std::snprintf(data.szInfo, sizeof(data.szInfo), "The log is saved again.");
    }
  }
  // Told only once the shell has shown it: a refused notice is told again
  // at the next change, or when the shell comes back.
  if (platform::desktop().ShellNotifyIcon(platform::kNimModify, data) && (tellFailure || tellRecovery)) {
    (tellFailure ? failureTold_ : recoveryTold_) = true;
  }
}

}  // namespace zentrel::app
