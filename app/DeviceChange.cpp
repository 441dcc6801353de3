#include "app/Unit1.h"
#include "discovery/HotPlug.h"

namespace zentrel::app {

// Device-change broadcasts (WM_DEVICECHANGE) reach the main window here,
// whether it is shown or hidden. Arrivals and removals are handled whatever
// device they name; every other event code gets the inherited handling.
void TForm1::WMDeviceChange(ui::Message& message) {
  if (discovery::HandleDeviceChange(message.wParam, view_)) {
    message.result = 1;
  } else {
    Form::Dispatch(message);
  }
}

}  // namespace zentrel::app
