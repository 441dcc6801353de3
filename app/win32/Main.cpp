// zentrel.exe: the program on the real machine and the real desktop. A GUI
// program (the GUI subsystem, no console). Its entry restricts the DLL search
// first; MinGW's start-up then calls main.
#include "app/Program.h"
#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "platform/win32/DllSearch.h"
#include "platform/win32/Win32Machine.h"
#include "ui/win32/Win32Backend.h"
#include "ui/win32/Win32Desktop.h"

// MinGW's start-up of a GUI program: the C runtime, then main.
extern "C" int WinMainCRTStartup();

// The executable's entry (linked with -e).
extern "C" __attribute__((force_align_arg_pointer)) int ZentrelEntry();
extern "C" int ZentrelEntry() {
  return zentrel::platform::win32::RunRestricted(&WinMainCRTStartup);
}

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
