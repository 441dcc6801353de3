/*
 * Turns a notice into one modify request for an existing icon, flagging only the parts the notice
 * holds so that the shell leaves the others alone.
 */
#include "app/TrayNotice.h"

#include <cstdio>

#include "platform/Desktop.h"

namespace zentrel::app {

platform::NotifyIconData TrayIconRecord(platform::WindowHandle window, std::uint32_t trayIconId) {
  platform::NotifyIconData data{};
  data.cbSize = sizeof(data);
  data.hWnd = static_cast<std::uint32_t>(window);
  data.uID = trayIconId;
  return data;
}

bool TellByTrayIcon(platform::WindowHandle window, std::uint32_t trayIconId, const TrayNotice& notice) {
  platform::NotifyIconData data = TrayIconRecord(window, trayIconId);
  if (notice.tip) {
    data.uFlags |= platform::kNifTip;
    // Text longer than the field is cut to fit and still ends in NUL.
    std::snprintf(data.szTip, sizeof(data.szTip), "%s", notice.tip->c_str());
  }
  if (notice.balloon) {
    data.uFlags |= platform::kNifInfo;
    data.dwInfoFlags =
        notice.balloon->kind == Balloon::Kind::kWarning ? platform::kNiifWarning : platform::kNiifInfo;
    std::snprintf(data.szInfoTitle, sizeof(data.szInfoTitle), "%s", kProgramName);
    std::snprintf(data.szInfo, sizeof(data.szInfo), "%s", notice.balloon->text.c_str());
  }
  // A modify fails when the icon is not there; callers then keep the balloon as untold.
  return platform::desktop().ShellNotifyIcon(platform::kNimModify, data);
}

}  // namespace zentrel::app
