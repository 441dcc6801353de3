#include <cstdio>
#include <cstdlib>

#include "ui/Thread.h"
#include "ui/headless/Headless.h"

namespace zentrel::ui::headless {
namespace {
// How long the end of a test waits for its workers.
constexpr std::chrono::seconds kWorkerGrace{10};
}  // namespace

Session::Session() {
  platform::InstallDesktop(&desktop_);
  app_ = std::make_unique<Application>(backend_);
}

Session::~Session() {
  desktop_.Shutdown();
  backend_.Shutdown();
  if (!Thread::WaitForAll(kWorkerGrace)) {
    // The forms are freed next, under the worker's feet: a session that ends
    // with a live worker fails the test run here instead of going on.
    std::fprintf(stderr, "headless: %zu worker(s) still running at the end of the session\n",
                 Thread::LiveCount());
    std::abort();
  }
  app_->Finish(std::chrono::milliseconds(0));
  app_.reset();
  platform::InstallDesktop(nullptr);
}

bool Session::UserClick(Component& component) {
  if (!component.Enabled() || !component.Visible() || !backend_.InputEnabled(component.Owner())) return false;
  if (auto* item = dynamic_cast<MenuItem*>(&component)) {
    for (MenuItem* menu = item->Parent(); menu != nullptr; menu = menu->Parent()) {
      if (!menu->Enabled() || !menu->Visible()) return false;
    }
  }
  component.Click();
  return true;
}

}  // namespace zentrel::ui::headless
