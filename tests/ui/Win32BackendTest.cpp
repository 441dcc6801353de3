// The window framework on its Win32 backend, under Wine: component changes
// reach the real controls in the order they were made, whatever thread made
// them.
#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/LambdaThread.h"
#include "ui/Application.h"
#include "ui/Thread.h"
#include "ui/win32/Win32Backend.h"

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

}  // namespace
}  // namespace zentrel::ui
