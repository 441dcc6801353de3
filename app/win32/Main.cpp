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
  // Never destroyed: a worker still running when main returns may use the
  // desktop, the machine and the window framework until the process ends.
  auto* machine = new platform::win32::Win32Machine;
  auto* desktop = new ui::win32::Win32Desktop;
  auto* backend = new ui::win32::Win32Backend;
  platform::InstallMachine(machine);
  platform::InstallDesktop(desktop);
  return app::RunProgram(*backend);
}
