// The scenario file of zentrel-sim.exe: which simulated machine to build.
// A small text format of our own, one setting a line:
//
//   # a Tarrow TK40 on the root hub, its drive E:, 25 discs waiting
//   model TK40
//   input-discs 25
//   tray-travel-ms 1200
//
// Blank lines and text after '#' are ignored; a key is given at most once (a
// line whose value is refused gives nothing) and every key not given keeps
// its default (Scenario's initialisers). The parser is a pure function over
// text, so tests and the program share it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimAutoloader.h"

namespace zentrel::simexe {

// The five models of the autoloader family, as their USB ids name them.
struct LoaderModel {
  std::string_view name;  // "TK40"
  std::uint16_t productId;
};
const std::vector<LoaderModel>& LoaderModels();

// Where the autoloader and its drive hang.
enum class HubPlacement {
  kRoot,      // both on ports of the root hub
  kExternal,  // both on an external hub plugged into the root hub
};

// How Windows names the devices' instances: by their place (hub prefix and
// port) or by their USB serial numbers.
enum class Registration { kLocation, kSerial };

struct Scenario {
  std::string model = "TK40";
  char driveLetter = 'E';
  HubPlacement hub = HubPlacement::kRoot;
  Registration registration = Registration::kLocation;
  int inputDiscs = 25;
  bool trayOut = false;     // the drive tray at start
  bool discOnTray = false;  // a disc lies on it at start
  bool loaderPlugged = true;
  bool drivePlugged = true;
  // The drive's friendly name, empty for the builder's; not read from a file
  // (a replay's desk takes it from the log).
  std::string driveName;
  sim::SimAutoloader::Fault fault = sim::SimAutoloader::Fault::kNone;
  // The drive's volume refuses write access, as to a standard user.
  bool volumeWriteAccess = true;
  // The time between the stages of the drive's arrival when it is plugged
  // in (its USB device, its storage class list, its drive letter).
  std::uint32_t arrivalStageMs = 300;
  // Multiplies every wait and time-out of the machine (1: real time).
  double timeScale = 1.0;
  // Mechanical timings before the time scale, in milliseconds. A timing
  // beyond the link's bounds (2 s for a status reply, 45 s for a load or an
  // unload step, 60 s for the initialisation) makes the reply come late.
  std::uint32_t trayTravelMs = 1200;
  std::uint32_t statusReplyMs = 30;
  std::uint32_t initMs = 200;
  std::uint32_t loadMs = 1500;
  std::uint32_t unloadStepMs = 1500;

  sim::SimAutoloader::Timing LoaderTiming() const { return {statusReplyMs, initMs, loadMs, unloadStepMs}; }
  std::uint16_t ProductId() const;  // of `model`
};

struct ScenarioParse {
  // How many errors are kept in `errors`; the rest are only counted.
  static constexpr std::size_t kErrorsKept = 10;

  Scenario scenario;
  // "line N: ..." for the first lines that could not be taken; empty when
  // the whole text was read.
  std::vector<std::string> errors;
  std::size_t errorCount = 0;  // every line that could not be taken
  bool ok() const { return errorCount == 0; }
};
ScenarioParse ParseScenario(std::string_view text);

// The kept errors, one a line, and how many more there are: short enough for
// a message box whatever the file holds.
std::string ErrorSummary(const ScenarioParse& parse);

// The faults the panel and the scenario name, in the panel's order.
struct FaultName {
  std::string_view name;  // "silent"
  sim::SimAutoloader::Fault fault;
};
const std::vector<FaultName>& FaultNames();

}  // namespace zentrel::simexe
