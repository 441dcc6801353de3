/*
 * Replays a log's sessions one at a time and adds the verdicts to counters that last as long as
 * the object, so one total can cover many logs. Each schedule feeds the replay counters, but only
 * the first writes to the stream and settles whether session and seed agree. PrintTotals resets
 * nothing and belongs after the last Add.
 */
#include "tests/replay/RoundTrip.h"

#include "tests/replay/Replay.h"
#include "tests/replay/ReplayScript.h"

namespace zentrel::replay {

void RoundTrip::Add(const std::string& scenario, std::uint64_t seed, const std::string& log,
                    std::ostream& out) {
  ++seeds_;
  bool seedAgrees = true;
  // Session 1 is read here only for the number of sessions, which is filled in even when that
  // session itself is refused.
  const std::size_t sessions = ReadScript(log, 1).sessions;
  for (std::size_t session = 1; session <= sessions; ++session) {
    const Script script = ReadScript(log, session);
    if (!script.ok()) {
      ++unreplayable_;
      continue;
    }
    ++sessions_;
    int agreeing = 0;
    for (int k = 0; k < schedules_; ++k) {
      const std::uint64_t schedule = firstSchedule_ + static_cast<std::uint64_t>(k);
      const Verdict verdict = Replay(script, schedule);
      ++replays_;
      if (verdict.agrees) ++replaysAgreeing_;
      agreeing += verdict.agrees ? 1 : 0;
      // Later schedules stop here. If only the first of 3 differs, the session adds 2 to
      // replaysAgreeing_, nothing to sessionsAgreeing_, and counts under key 2 below.
      if (k > 0) continue;
      for (const auto& [kind, count] : verdict.named) {
        named_[kind] += count;
        out << "ROUNDTRIP-NAMED " << scenario << " seed " << seed << " session " << session << ": " << kind
            << "\n";
      }
      if (verdict.agrees) {
        ++sessionsAgreeing_;
        continue;
      }
      seedAgrees = false;
      out << "ROUNDTRIP-DIFFERS " << scenario << " seed " << seed << " session " << session << ": "
          << verdict.word;
      if (verdict.difference) {
        out << "; original \"" << verdict.difference->original << "\", replay \""
            << verdict.difference->replay << "\"";
      }
      if (verdict.failure) out << "; " << verdict.failure->detail;
      out << "\n";
    }
    ++agreeingSchedules_[agreeing];
  }
  // Refused sessions do not clear the flag, so a log with nothing to replay counts as agreeing.
  if (seedAgrees) ++seedsAgreeing_;
}

void RoundTrip::PrintTotals(const std::string& scenario, double cpuSeconds, std::ostream& out) const {
  out << "ROUNDTRIP scenario=" << scenario << " seeds=" << seeds_ << " seeds_agreeing=" << seedsAgreeing_
      << " sessions=" << sessions_ << " sessions_agreeing=" << sessionsAgreeing_ << " replays=" << replays_
      << " replays_agreeing=" << replaysAgreeing_ << " unreplayable=" << unreplayable_
      << " cpu_s=" << cpuSeconds << "\n";
  for (const auto& [kind, count] : named_) out << "NAMED " << kind << ": " << count << "\n";
  if (schedules_ == 1) return;
  for (const auto& [agreeing, sessions] : agreeingSchedules_) {
    out << "SCHEDULES " << agreeing << ": " << sessions << "\n";
  }
}

}  // namespace zentrel::replay
