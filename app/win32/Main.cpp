// zentrel.exe: the program on the real machine and the real desktop. A GUI
// program (the GUI subsystem, no console); MinGW's start-up calls main.
#include "app/Program.h"
#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "platform/win32/Win32Machine.h"
#include "ui/win32/Win32Backend.h"
#include "ui/win32/Win32Desktop.h"

int main() {
  using namespace zentrel;
  // Static, not local: a worker still running when main returns may use the
  // desktop and the machine until the process ends.
  static platform::win32::Win32Machine machine;
  static ui::win32::Win32Desktop desktop;
  static ui::win32::Win32Backend backend;
  platform::InstallMachine(&machine);
  platform::InstallDesktop(&desktop);
  return app::RunProgram(backend);
}
