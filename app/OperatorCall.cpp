#include "app/OperatorCall.h"

#include <utility>

#include "app/TrayNotice.h"
#include "platform/Desktop.h"

namespace zentrel::app {

void OperatorCall::Post(platform::WindowHandle window, std::string text) {
  {
    std::lock_guard lock(mutex_);
    pending_ = std::move(text);
    ++posted_;
  }
  platform::desktop().PostMessage(window, kWmOperatorCall, 0, 0);
}

void OperatorCall::Make(platform::WindowHandle window, std::uint32_t trayIconId, bool hidden) {
  Balloon balloon;
  std::uint64_t call = 0;
  {
    std::lock_guard lock(mutex_);
    if (!pending_) return;  // made already by an earlier message
    if (!hidden) {
      pending_.reset();  // seen in the window
      return;
    }
    balloon.text = *pending_;
    call = posted_;
  }
  balloon.kind = balloon.text == kAskForDiscs ? Balloon::Kind::kInfo : Balloon::Kind::kWarning;
  // The shell is asked without the lock: it may take its time-out to answer,
  // and a worker posting a newer call must not wait for it.
  if (!TellByTrayIcon(window, trayIconId, {std::nullopt, balloon})) return;  // made when the shell is back
  std::lock_guard lock(mutex_);
  if (posted_ == call) pending_.reset();
}

void OperatorCall::Drop() {
  std::lock_guard lock(mutex_);
  pending_.reset();
}

}  // namespace zentrel::app
