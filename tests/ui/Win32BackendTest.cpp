// The window framework on its Win32 backend, under Wine: component changes
// reach the real controls in the order they were made, whatever thread made
// them; the end of the program closes the workers' message boxes.
#include <gtest/gtest.h>
#include "platform/win32/Windows.h"

#include <atomic>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Desktop.h"
#include "platform/Sync.h"
#include "tests/support/LambdaThread.h"
#include "ui/Application.h"
#include "ui/Thread.h"
#include "ui/win32/Win32Backend.h"
#include "ui/win32/Win32Desktop.h"

namespace zentrel::ui {
namespace {

using namespace std::chrono_literals;
using zentrel::testing::LambdaThread;

class OrderForm : public Form {
 public:
  OrderForm() {
    SetCaption("order");
    SetClientSize(200, 80);
    label.SetBounds(8, 8, 180, 20);
    label.SetCaption("label 0");
    button.SetBounds(8, 40, 120, 25);
    button.SetCaption("button 0");
    button.SetTabOrder(0);
  }

  Label label{*this, "label"};
  Button button{*this, "button"};
};

// What the controls were told, in order: "<control>: <text>" for a new text,
// "<control>: disabled" or "enabled" for a change of state.
std::vector<std::string> seen;
std::map<HWND, std::pair<std::string, WNDPROC>> watched;

LRESULT CALLBACK Watch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const auto& [name, original] = watched.at(hwnd);
  if (msg == WM_SETTEXT) seen.push_back(name + ": " + reinterpret_cast<const char*>(lParam));
  if (msg == WM_ENABLE) seen.push_back(name + (wParam ? ": enabled" : ": disabled"));
  return ::CallWindowProcA(original, hwnd, msg, wParam, lParam);
}

void WatchControl(HWND form, const char* windowClass, const char* text, const std::string& name) {
  HWND control = ::FindWindowExA(form, nullptr, windowClass, text);
  ASSERT_NE(control, nullptr) << name;
  watched[control] = {name, nullptr};
  watched[control].second = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Watch)));
}

TEST(Win32BackendTest, ControlChangesReachTheControlsInCallOrder) {
  win32::Win32Backend backend;
  Application app(backend);
  auto* form = app.CreateForm<OrderForm>();
  HWND hwnd = reinterpret_cast<HWND>(form->Handle());
  WatchControl(hwnd, "STATIC", "label 0", "label");
  WatchControl(hwnd, "BUTTON", "button 0", "button");

  // A worker changes the label, the button, then the label again.
  StartThread<LambdaThread>([form] {
    form->label.SetCaption("label 1");
    form->button.SetCaption("button 1");
    form->button.SetEnabled(false);
    form->label.SetCaption("label 2");
    form->button.SetEnabled(true);
  });
  ASSERT_TRUE(Thread::WaitForAll(10s));
  app.ProcessMessages();

  EXPECT_EQ(seen, (std::vector<std::string>{"label: label 1", "button: button 1", "button: disabled",
                                            "label: label 2", "button: enabled"}));
}

// A form whose handler of one message throws.
class FailingForm : public Form {
 public:
  static constexpr UINT kWmFail = WM_APP + 2;
  static constexpr UINT kWmProbe = WM_APP + 3;
  FailingForm() { SetCaption("failing"); }
  std::vector<WPARAM> probes;

 protected:
  void Dispatch(Message& message) override {
    if (message.msg == kWmFail) throw std::runtime_error("the handler failed");
    if (message.msg == kWmProbe) return probes.push_back(message.wParam);
    Form::Dispatch(message);
  }
};

// As on the headless framework: the escaped exception is shown in the
// standard error box (here closed by the test), and the loop goes on.
TEST(Win32BackendTest, AnExceptionEscapingAHandlerIsShownAndTheLoopGoesOn) {
  win32::Win32Desktop desktop;
  platform::InstallDesktop(&desktop);
  win32::Win32Backend backend;
  Application app(backend);
  app.SetTitle("failing probe");
  auto* form = app.CreateForm<FailingForm>();
  std::atomic<bool> boxSeen{false};
  platform::Thread closer("box closer", [&] {
    for (int tries = 0; tries < 2000; ++tries) {
      if (HWND box = ::FindWindowA("#32770", "failing probe")) {
        boxSeen = true;
        ::PostMessageA(box, WM_CLOSE, 0, 0);
        return;
      }
      platform::SleepFor(10ms);
    }
  });
  const HWND hwnd = reinterpret_cast<HWND>(form->Handle());
  ::PostMessageA(hwnd, FailingForm::kWmFail, 0, 0);
  ::PostMessageA(hwnd, FailingForm::kWmProbe, 7, 0);
  app.ProcessMessages();
  closer.join();
  EXPECT_TRUE(boxSeen) << "no error box";
  EXPECT_EQ(form->probes, std::vector<WPARAM>{7});
  EXPECT_FALSE(app.Terminated());
  platform::InstallDesktop(nullptr);
}

// A worker's box up when the program ends is closed, and a worker's box
// asked for afterwards is never made; both answer Cancel.
TEST(Win32BackendTest, TheEndOfTheProgramClosesTheWorkersBoxesAndShowsNoNewOne) {
  win32::Win32Desktop desktop;
  std::atomic<int> shown{0};
  StartThread<LambdaThread>([&] {
    shown = desktop.MessageBox(0, "up before the end", "box probe", MB_RETRYCANCEL | MB_ICONWARNING);
  });
  HWND box = nullptr;
  for (int tries = 0; box == nullptr && tries < 2000; ++tries) {
    platform::SleepFor(10ms);
    box = ::FindWindowA("#32770", "box probe");
  }
  ASSERT_NE(box, nullptr) << "the worker's box did not appear";

  desktop.EndWorkerBoxes();
  ASSERT_TRUE(Thread::WaitForAll(10s)) << "the box stayed up";
  EXPECT_EQ(shown, IDCANCEL);

  std::atomic<int> late{0};
  StartThread<LambdaThread>(
      [&] { late = desktop.MessageBox(0, "asked after the end", "late probe", MB_OK); });
  ASSERT_TRUE(Thread::WaitForAll(10s)) << "a box asked after the end waits for an answer";
  EXPECT_EQ(late, IDCANCEL);
}

}  // namespace
}  // namespace zentrel::ui
