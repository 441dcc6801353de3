// Faults the runner found in earlier rounds, put back for the runner to find
// again: each fixture is a worker of the test's own, beside the idle
// program on the desk, that talks to the autoloader through handles of its
// own as the program once did, without what mends the fault. They show that
// the runner still catches these kinds of fault as it schedules now:
//
//   fixture/ReplyOneBehind     a status frame's read gives up, its reply comes
//                              late, and the next frame takes it for its own
//                              (property "reply")
//   fixture/TrayUnderOwedReply the tray is moved while the arm still homes
//                              (property "tray")
//   fixture/FrameAfterQuit     a poll decided before the quit's bar is sent
//                              after it (property "quit"; only where the
//                              operator's close falls in the poll's pause)
//
// Nothing of them is part of the program: the worker is the test's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/simulation/Operator.h"

namespace zentrel::simulation {

struct FaultFixture {
  std::string name;      // "fixture/..."
  std::string property;  // the property its fault breaks
};
std::vector<FaultFixture> FaultFixtures();
// The fixture of this name; null when there is none.
std::unique_ptr<Operator> MakeFaultFixture(const std::string& name);

}  // namespace zentrel::simulation
