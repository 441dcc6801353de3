// The round trip, the oracle of the replay itself: the logs the simulation
// runner writes for its seeds are replayed session by session and must give
// the same lines again, or differences of named kinds only. Each session is
// replayed with the scheduler's seeds from a fixed one, so the figures also
// say how many schedules agree.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>

namespace zentrel::replay {

class RoundTrip {
 public:
  // `schedules` replays of each session, with the scheduler's seeds
  // `firstSchedule`, `firstSchedule` + 1, ...; the first decides whether the
  // session round-trips.
  RoundTrip(std::uint64_t firstSchedule, int schedules)
      : firstSchedule_(firstSchedule), schedules_(schedules) {}

  // Replays every session with a start line of `log`, the log of `seed` of
  // `scenario`; each session that does not round-trip is named on `out`.
  void Add(const std::string& scenario, std::uint64_t seed, const std::string& log, std::ostream& out);

  // One line a process prints, summed by scripts/replay.sh:
  // "ROUNDTRIP scenario=... seeds=... seeds_agreeing=... sessions=... ...",
  // then a "NAMED <kind>: <count>" line for each named kind and, with more
  // than one schedule, a "SCHEDULES <agreeing>: <sessions>" line for each
  // count of agreeing schedules.
  void PrintTotals(const std::string& scenario, double cpuSeconds, std::ostream& out) const;

 private:
  const std::uint64_t firstSchedule_;
  const int schedules_;
  std::uint64_t seeds_ = 0;
  std::uint64_t seedsAgreeing_ = 0;
  std::uint64_t sessions_ = 0;
  std::uint64_t sessionsAgreeing_ = 0;
  std::uint64_t replays_ = 0;
  std::uint64_t replaysAgreeing_ = 0;
  std::uint64_t unreplayable_ = 0;                  // sessions without a start line (the log rolled over)
  std::map<int, std::uint64_t> agreeingSchedules_;  // sessions by how many of their schedules agree
  std::map<std::string, std::uint64_t> named_;
};

}  // namespace zentrel::replay
