// The fault table: every fault of the simulated autoloader met by every
// workflow of the whole program (start-up, the feeding loop, the four
// single operations, quit and removal), each row a scripted operator.
// Whatever the device does, the workflow ends within its bound in a written
// outcome (a final status text, or the program's end), and the program
// ends within its bound when it is closed. A row that does not fails the
// run's property "outcome" or "end".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/simulation/Operator.h"

namespace zentrel::simulation {

// "table/<Workflow>/<Fault>", every row.
std::vector<std::string> FaultRowNames();
// The row of this name; null when there is none.
std::unique_ptr<Operator> MakeFaultRow(const std::string& name);

}  // namespace zentrel::simulation
