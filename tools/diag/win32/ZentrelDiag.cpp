// zentrel-diag: tells what Zentrel would see on this machine, for whoever
// supports a desk. Read-only: it sends no frame, opens no pipe for writing
// and moves no tray, so it may run beside a running Zentrel.
//
//   zentrel-diag           plain text
//   zentrel-diag --json    the same as JSON, for tools
//
// Exit status: 0 when the report was written, 2 on a wrong command line or
// when the report could not be written.
#include <exception>
#include <iostream>
#include <string_view>

#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "platform/win32/CodePage.h"
#include "platform/win32/Win32Machine.h"
#include "tools/diag/DiagReport.h"
#include "tools/diag/Diagnosis.h"
#include "ui/win32/Win32Desktop.h"

int main(int argc, char** argv) {
  using namespace zentrel;
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (argc > 2 || (argc == 2 && option != "--json")) {
    std::cerr << "usage: zentrel-diag [--json]\n";
    return 2;
  }
  try {
    platform::win32::Win32Machine machine;
    ui::win32::Win32Desktop desktop;
    platform::InstallMachine(&machine);
    platform::InstallDesktop(&desktop);
    const diag::Diagnosis diagnosis = diag::Diagnose();
    if (option == "--json") {
      diag::WriteJson(diagnosis, platform::win32::AnsiToUtf16, std::cout);
    } else {
      diag::WriteText(diagnosis, std::cout);
    }
    std::cout.flush();
    if (!std::cout) {
      std::cerr << "zentrel-diag: the report could not be written\n";
      return 2;
    }
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "zentrel-diag: " << failure.what() << '\n';
  }
  return 2;
}
