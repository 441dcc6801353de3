#include "app/Unit1.h"
#include "usb/HotPlug.h"

namespace zentrel::app {
namespace {

// The main window as hot-plug handling sees it. It goes through Form1, which
// lives for the whole run, because a removal report held back for a running
// workflow is given later, from that workflow's thread.
class MainWindowDevices final : public usb::DeviceWindow {
 public:
  platform::WindowHandle Handle() const override { return Form1->Handle(); }
  void ShowStatus(const char* caption) override { Form1->strStatus.SetCaption(caption); }
  void DisableControls() override { Form1->DisableControls(); }
};

}  // namespace

// Device-change broadcasts (WM_DEVICECHANGE) reach the main window here,
// whether it is shown or hidden. Arrivals and removals are handled whatever
// device they name; every other event code gets the inherited handling.
void TForm1::WMDeviceChange(ui::Message& message) {
  static MainWindowDevices window;
  if (usb::HandleDeviceChange(message.wParam, window)) {
    message.result = 1;
  } else {
    Form::Dispatch(message);
  }
}

}  // namespace zentrel::app
