/*
 * Hands a text from any thread to the window's thread through a single slot guarded by the mutex:
 * Post fills it and posts a message, Make empties it and may show a balloon.
 */
#include "app/OperatorCall.h"

#include <cstdio>
#include <utility>

#include "platform/Desktop.h"
#include "platform/Records.h"

namespace zentrel::app {

void OperatorCall::Post(platform::WindowHandle window, std::string text) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(text);
  }
  // Posted after the slot is filled, so the message cannot overtake its text.
  platform::desktop().PostMessage(window, kWmOperatorCall, 0, 0);
}

void OperatorCall::Make(platform::WindowHandle window, std::uint32_t trayIconId, bool hidden) {
  std::optional<std::string> text;
  {
    std::lock_guard lock(mutex_);
    // After two quick posts, the first Make takes the second text and the next Make finds the slot
    // empty.
    text = std::exchange(pending_, std::nullopt);
  }
  if (!text || !hidden) return;  // made already by an earlier message, or seen in the window
  platform::NotifyIconData data{};
  data.cbSize = sizeof(data);
  data.hWnd = static_cast<std::uint32_t>(window);
  data.uID = trayIconId;
  data.uFlags = platform::kNifInfo;
  data.dwInfoFlags = *text == kAskForDiscs ? platform::kNiifInfo : platform::kNiifWarning;
  std::snprintf(data.szInfoTitle, sizeof(data.szInfoTitle), "%s", "Zentrel");
  std::snprintf(data.szInfo, sizeof(data.szInfo), "%s", text->c_str());
  platform::desktop().ShellNotifyIcon(platform::kNimModify, data);
}

}  // namespace zentrel::app
