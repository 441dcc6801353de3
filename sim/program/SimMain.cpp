// zentrel-sim.exe: the program exactly as zentrel.exe (the same main window,
// workflows, discovery and hot-plug handling on the real window framework
// and the real desktop), installed on a simulated machine, with the device
// panel beside it.
//
//   zentrel-sim.exe [--scenario <file>]
//
// Without a scenario the machine is the default one: a Tarrow TK40 and its
// drive E: with 25 discs waiting, at realistic mechanical speed. A scenario
// that cannot be read is reported in a message box and the program ends
// with exit code 2.
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/Program.h"
#include "platform/Desktop.h"
#include "platform/Machine.h"
#include "sim/program/DevicePanel.h"
#include "sim/program/Scenario.h"
#include "sim/program/ScenarioMachine.h"
#include "ui/Application.h"
#include "ui/win32/Win32Backend.h"
#include "ui/win32/Win32Desktop.h"

namespace {

constexpr int kBadCommandLine = 2;
constexpr const char* kUsage = "usage: zentrel-sim.exe [--scenario <file>]";

void ShowProblem(const std::string& text) {
  zentrel::platform::desktop().MessageBox(0, text, "zentrel-sim", zentrel::ui::kMbIconError);
}

// The scenario named on the command line, or the default one. False (with
// the problem shown) when the command line or the file cannot be read.
bool ReadScenario(int argc, char** argv, zentrel::simexe::Scenario& scenario) {
  if (argc == 1) return true;
  if (argc != 3 || std::string_view(argv[1]) != "--scenario") {
    ShowProblem(kUsage);
    return false;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    ShowProblem(std::string("cannot open the scenario ") + argv[2]);
    return false;
  }
  std::stringstream text;
  text << file.rdbuf();
  const zentrel::simexe::ScenarioParse parse = zentrel::simexe::ParseScenario(text.str());
  if (!parse.ok()) {
    ShowProblem(std::string(argv[2]) + ":\n" + zentrel::simexe::ErrorSummary(parse));
    return false;
  }
  scenario = parse.scenario;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zentrel;
  // Never destroyed, like the machine below: a worker still running when
  // main returns may use them until the process ends.
  auto* desktop = new ui::win32::Win32Desktop;
  auto* backend = new ui::win32::Win32Backend;
  platform::InstallDesktop(desktop);
  simexe::Scenario scenario;
  if (!ReadScenario(argc, argv, scenario)) return kBadCommandLine;

  // The machine lives until the process ends: a worker that is still running
  // when the program returns may still use its devices.
  auto* desk = new simexe::ScenarioMachine(scenario);
  // The device-change broadcast reaches the main window as Windows delivers
  // it, synchronously: arrivals and removals carry a pointer in lParam, so
  // Windows (and Wine) refuse to post them. Plugging happens on the panel,
  // on the window's own thread, so the send is a direct call.
  desk->machine().SetBroadcastSink(
      [](platform::WindowHandle window, std::uint32_t message, std::uintptr_t code) {
        platform::desktop().SendMessage(window, message, code, 0);
      });
  platform::InstallMachine(&desk->machine());

  simexe::DevicePanel panel(*desk);
  return app::RunProgram(*backend);
}
