// zentrel-diag: tells what Zentrel would see on this machine, for whoever
// supports a desk. Read-only: it sends no frame, opens no pipe for writing
// and moves no tray, so it may run beside a running Zentrel.
//
//   zentrel-diag           plain text
//   zentrel-diag --json    the same as JSON, for tools
//   zentrel-diag --help    the usage, on standard output (exit status 0)
//
// The report's first line is the verdict: which autoloader and drive Zentrel
// would use, or that it would use none, and why (tools/diag/DiagReport.h
// gives its forms).
//
// Exit status: 0 when a pair would be chosen, 1 when none would, 2 on a
// wrong command line or when the report could not be written.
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

namespace {

constexpr int kPairChosen = 0;
constexpr int kUsageShown = 0;  // --help
constexpr int kNoPair = 1;
constexpr int kOwnError = 2;  // a wrong command line, a report that could not be written

}  // namespace

int main(int argc, char** argv) {
  using namespace zentrel;
  constexpr const char* kUsage =
      "usage: zentrel-diag [--json]\n"
      "Tells, changing nothing, which autoloader and drive Zentrel would use on this machine, or why it\n"
      "would use none and what to do; --json gives the same for tools. Exit status: 0 when a pair would\n"
      "be chosen, 1 when none would, 2 on a wrong command line or a report that could not be written.\n";
  const std::string_view option = argc > 1 ? argv[1] : "";
  if (argc == 2 && (option == "--help" || option == "-h")) {
    std::cout << kUsage;
    std::cout.flush();
    return std::cout ? kUsageShown : kOwnError;
  }
  if (argc > 2 || (argc == 2 && option != "--json")) {
    std::cerr << kUsage;
    return kOwnError;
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
      return kOwnError;
    }
    return diagnosis.verdict.PairChosen() ? kPairChosen : kNoPair;
  } catch (const std::exception& failure) {
    std::cerr << "zentrel-diag: " << failure.what() << '\n';
  }
  return kOwnError;
}
