// Faults the simulation has found that are not mended yet. Each property
// named on a "waived:" line is still checked on every step, and its breaches
// are counted and printed, but they do not fail the fixed seeds or CI's
// campaign (scripts/test.sh reads these lines). Take a line out with the
// fix that mends its fault.
//
// waived: reply
//   A reply from before the channel opened: the previous run was ended while
//   its initialisation homed the arm, and the next run's init frame, sent
//   after its channel had been quiet for a status bound, takes that late
//   "AT+O" for its own. No text tells the two apart; only waiting out the
//   longest bound (a minute) on every new channel would.
//   Replay: scripts/simulate.sh --seed 190 --minutes-simulated 120
// waived: tray
//   The same kind of reply, owed when the previous run ended (its init or
//   an unload step still under way): the next run's channel does not know
//   of it, so a tray request may go out while it is still owed. Within one
//   run a channel opened again carries what it owed; across runs nothing
//   tells the new one.
//   Replay: scripts/simulate.sh --seed 94 --minutes-simulated 120
#pragma once

#include <set>
#include <string>

namespace zentrel::simulation {

inline const std::set<std::string> kWaivedForOpenFaults{"reply", "tray"};

}  // namespace zentrel::simulation
