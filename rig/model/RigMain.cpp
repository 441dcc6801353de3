// zentrel-rig.exe: the device model behind the rig's driver, and the
// tests' hand on the desk.
//
//   zentrel-rig.exe --scenario <file> --port-file <file>
//
// Builds the desk of the scenario (scenarios/, as zentrel-sim.exe reads
// them), serves the driver's requests on it, and takes commands for tests on
// a TCP port of the loopback interface, whose number it writes into the port
// file once it listens. One command a line, one answer a line ("ok ..." or
// "fail <why>"):
//
//   counts
//     ok input=25 output=0 reject=0 arm=0 tray=in disc=0 loader=1 drive=1
//     breaches=0 tray-under-arm=0 frame-under-reply=0 driver=1
//     (tray-under-arm: tray requests while the arm moved; frame-under-reply:
//     mechanism frames written while an earlier reply was being made)
//   eject                the drive ejects its disc, as burning software does
//   add <n>              n more discs on the input stack
//   plug|unplug loader|drive
//   fault <name>         the faults of zentrel-sim's panel ("none", "silent", ...)
//   desk <scenario file> a new desk: every device leaves, the new ones come
//   quit                 ends the model
//
// desk, plug and unplug answer once the driver has put the desk's devices
// in place (or taken them away), as a program then sees them.
#include <winsock2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/Sync.h"
#include "rig/model/RigRelay.h"
#include "sim/program/Scenario.h"

namespace {

using zentrel::rig::RigDesk;
using zentrel::rig::RigRelay;
namespace simexe = zentrel::simexe;

std::unique_ptr<RigDesk> LoadDesk(const std::string& file, bool externalHubListed, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot open the scenario " + file;
    return nullptr;
  }
  std::stringstream text;
  text << in.rdbuf();
  const simexe::ScenarioParse parse = simexe::ParseScenario(text.str());
  if (!parse.ok()) {
    error = simexe::ErrorSummary(parse);
    return nullptr;
  }
  return std::make_unique<RigDesk>(parse.scenario, externalHubListed);
}

std::string Counts(RigDesk& desk) {
  const simexe::PanelView view = desk.machine().View();
  char text[260];
  std::snprintf(text, sizeof(text),
                "ok input=%d output=%d reject=%d arm=%d tray=%s disc=%d loader=%d drive=%d breaches=%zu "
                "tray-under-arm=%d frame-under-reply=%d",
                view.inputDiscs, view.outputDiscs, view.rejectDiscs, view.armHoldsDisc ? 1 : 0,
                view.trayOut ? "out" : "in", view.discOnTray ? 1 : 0, view.loaderPlugged ? 1 : 0,
                view.drivePlugged ? 1 : 0, view.breaches, desk.trayRequestsUnderArm(),
                desk.machine().autoloader().framesUnderReply());
  return text;
}

constexpr const char* kNotPlaced = "fail the driver did not put the desk's devices in place";

// Carries out one command line; false ends the model.
bool Command(RigRelay& relay, const std::string& line, std::string& answer) {
  std::istringstream words(line);
  std::string verb, what;
  words >> verb;
  std::getline(words >> std::ws, what);
  answer = "ok";
  if (verb == "quit") return false;
  if (verb == "counts") {
    answer = relay.WithDesk([](RigDesk& desk) { return Counts(desk); }) +
             " driver=" + (relay.connected() ? "1" : "0");
  } else if (verb == "eject") {
    relay.WithDesk([](RigDesk& desk) { desk.machine().EjectTray(); });
  } else if (verb == "add") {
    const int count = std::atoi(what.c_str());
    relay.WithDesk([count](RigDesk& desk) { desk.machine().AddDiscs(count); });
  } else if ((verb == "plug" || verb == "unplug") && (what == "loader" || what == "drive")) {
    const bool plugged = verb == "plug";
    relay.WithDesk([&](RigDesk& desk) {
      if (what == "loader")
        desk.machine().SetLoaderPlugged(plugged);
      else
        desk.machine().SetDrivePlugged(plugged);
    });
    if (!relay.Republish()) answer = kNotPlaced;
  } else if (verb == "fault") {
    const auto& faults = simexe::FaultNames();
    const auto fault =
        std::find_if(faults.begin(), faults.end(), [&](const auto& f) { return f.name == what; });
    if (fault == faults.end()) {
      answer = "fail no fault " + what;
    } else {
      relay.WithDesk([&](RigDesk& desk) { desk.machine().SetFault(fault->fault); });
    }
  } else if (verb == "desk") {
    // "desk <file> hidden-hub": the external hub's interface is not listed.
    const std::string hidden = " hidden-hub";
    const bool listed =
        what.size() <= hidden.size() || what.compare(what.size() - hidden.size(), hidden.size(), hidden) != 0;
    std::string error;
    auto desk = LoadDesk(listed ? what : what.substr(0, what.size() - hidden.size()), listed, error);
    if (!desk)
      answer = "fail " + error;
    else if (!relay.Reset(std::move(desk)))
      answer = kNotPlaced;
  } else {
    answer = "fail unknown command: " + line;
  }
  return true;
}

// Serves one test's connection, a line at a time.
bool ServeClient(RigRelay& relay, SOCKET client) {
  std::string pending;
  char buffer[512];
  for (;;) {
    const int got = recv(client, buffer, sizeof(buffer), 0);
    if (got <= 0) return true;
    pending.append(buffer, got);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string answer;
      const bool go_on = Command(relay, line, answer);
      answer += "\n";
      send(client, answer.data(), static_cast<int>(answer.size()), 0);
      if (!go_on) return false;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario, portFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--scenario") scenario = argv[i + 1];
    if (option == "--port-file") portFile = argv[i + 1];
  }
  if (scenario.empty() || portFile.empty()) {
    std::fprintf(stderr, "usage: zentrel-rig.exe --scenario <file> --port-file <file>\n");
    return 2;
  }
  std::string error;
  auto desk = LoadDesk(scenario, true, error);
  if (!desk) {
    std::fprintf(stderr, "zentrel-rig: %s\n", error.c_str());
    return 2;
  }
  RigRelay relay(std::move(desk));

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 1;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 4) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "zentrel-rig: cannot listen for commands\n");
    return 1;
  }
  zentrel::platform::Thread("rig relay", [&relay] { relay.Serve(); }).detach();
  std::ofstream(portFile) << ntohs(address.sin_port) << "\n";
  std::fprintf(stderr, "zentrel-rig: listening on port %d\n", ntohs(address.sin_port));

  for (;;) {
    SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    const bool go_on = ServeClient(relay, client);
    closesocket(client);
    if (!go_on) break;
  }
  closesocket(listener);
  WSACleanup();
  std::fflush(stderr);
  // The relay's thread and the driver's requests end with the process.
  ExitProcess(0);
}
