// zentrel-simulate: runs seeds of the whole-program simulation and prints
// what they found. One process runs its seeds one after another;
// scripts/simulate.sh starts one process per core.
//
//   zentrel-simulate --seed S [--pct D] [--minutes-simulated V]   replay one run, trace shown
//   zentrel-simulate --first F --seeds N [--pct D]                 seeds F .. F+N-1
//   zentrel-simulate --first F --step K --minutes M                seeds F, F+K, ... for M minutes
//   --scenario N                                                   random (default), soak, or a fault
//                                                                  table row (table/<flow>/<fault>)
//   --waive P                                                      count breaches of property P, do not stop
//   --every-point                                                  every switch point a step (as before the
//                                                                  scheduler passed points with no choice)
//   --real                                                         real threads, clock scaled (not
//   replayable)
//   --export-logs DIR                                              write each seed's Zentrel.log to
//                                                                  DIR/<scenario>-<seed>.log
//   --round-trip [--schedules K]                                   replay every session of each seed's
//                                                                  log (K schedules each, default 1)
//   --replay LOG [--session N] [--seed S] [--schedules K] [--trace]
//                                                                  replay a session of an operator's log
//                                                                  (scripts/replay.sh)
//
// Every failure is printed with its seed, step, property, detail, the last
// events of its trace and the command that replays it. The last line sums
// the run up for the script: "SUMMARY seeds=... discs=... ...", after the
// steps by part and the CPU ticks by cost centre ("STEPS window wait: N",
// "CPU checker: N"; tests/simulation/Breakdown.h).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/Sync.h"
#include "tests/replay/Replay.h"
#include "tests/replay/RoundTrip.h"
#include "tests/simulation/Breakdown.h"
#include "tests/simulation/SimulationRun.h"

namespace {

using zentrel::simulation::CpuSampler;
using zentrel::simulation::ReplayCommand;
using zentrel::simulation::RunOptions;
using zentrel::simulation::RunResult;
using zentrel::simulation::RunSeed;

// `text` with every byte outside printable ASCII (but the line breaks) as
// \xNN: a device's junk reply in a failure or a trace stays readable, and
// the runner's output stays text for the tools that read it.
std::string Printable(const std::string& text) {
  std::string printable;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte < 0x7F) || byte == '\n') {
      printable += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      printable += escaped;
    }
  }
  return printable;
}

// Writes a seed's log where an operator's log would be kept: the file a
// replay reads back. "table/Load/Silent" becomes "table-Load-Silent".
bool ExportLog(const std::string& folder, const RunOptions& options, const std::string& log) {
  std::string name = options.scenario;
  for (char& c : name) c = c == '/' ? '-' : c;
  const std::filesystem::path path =
      std::filesystem::path(folder) / (name + "-" + std::to_string(options.seed) + ".log");
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(log.data(), static_cast<std::streamsize>(log.size()));
  file.close();
  if (file) return true;
  std::fprintf(stderr, "zentrel-simulate: cannot write %s\n", path.c_str());
  return false;
}

double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: zentrel-simulate (--seed S | --first F (--seeds N | --minutes M) [--step K]) [--pct D]\n"
      "                        [--scenario N] [--minutes-simulated V] [--every-point] [--real]\n"
      "                        [--export-logs DIR] [--round-trip [--schedules K]]\n"
      "       zentrel-simulate --replay LOG [--session N] [--seed S] [--schedules K] [--trace]\n");
  return 2;
}

// Replays a session of `log`: its report, and with more than one schedule
// how many agree. Exit status 0 when the (first) replay agrees, 1 when it
// does not, 2 when the log cannot be replayed.
int ReplayLog(const std::string& log, std::size_t session, std::uint64_t seed, int schedules, bool trace) {
  const double started = CpuSeconds();
  const zentrel::replay::Script script = zentrel::replay::ReadScriptFile(log, session);
  const zentrel::replay::Verdict verdict = zentrel::replay::Replay(script, seed);
  std::ostringstream report;
  zentrel::replay::Report(script, verdict, log, seed, trace, report);
  std::printf("%s", Printable(report.str()).c_str());
  // For the scripts that keep verdicts: the session, how many the log has,
  // and the verdict's word.
  std::printf("VERDICT %zu %zu %s\n", script.session, script.sessions, verdict.word.c_str());
  if (!script.ok()) return 2;
  int agreeing = verdict.agrees ? 1 : 0;
  for (int k = 1; k < schedules; ++k) agreeing += zentrel::replay::Replay(script, seed + k).agrees ? 1 : 0;
  if (schedules > 1) {
    std::printf("schedules: %d of %d agree (scheduler seeds %llu to %llu)\n", agreeing, schedules,
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed + schedules - 1));
  }
  std::printf("time: %.2f s\n", CpuSeconds() - started);
  return verdict.agrees ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  RunOptions options;
  std::uint64_t first = 1;
  std::uint64_t step = 1;
  std::uint64_t seeds = 0;
  double minutes = 0;
  bool replay = false;
  std::string exportFolder;
  std::string replayLog;
  std::size_t session = 0;
  int schedules = 1;
  bool trace = false;
  bool roundTrip = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--real") {
      options.scheduled = false;
      continue;
    }
    if (arg == "--trace") {
      trace = true;
      continue;
    }
    if (arg == "--round-trip") {
      roundTrip = true;
      continue;
    }
    if (arg == "--every-point") {
      options.everyPoint = true;
      continue;
    }
    if ((v = value()) == nullptr) return Usage();
    if (arg == "--seed") {
      first = std::strtoull(v, nullptr, 10);
      seeds = 1;
      replay = true;
    } else if (arg == "--first") {
      first = std::strtoull(v, nullptr, 10);
    } else if (arg == "--step") {
      step = std::max<std::uint64_t>(1, std::strtoull(v, nullptr, 10));
    } else if (arg == "--seeds") {
      seeds = std::strtoull(v, nullptr, 10);
    } else if (arg == "--minutes") {
      minutes = std::strtod(v, nullptr);
    } else if (arg == "--scenario") {
      options.scenario = v;
    } else if (arg == "--waive") {
      options.waived.insert(v);
    } else if (arg == "--pct") {
      options.pctDepth = std::atoi(v);
    } else if (arg == "--export-logs") {
      exportFolder = v;
    } else if (arg == "--replay") {
      replayLog = v;
    } else if (arg == "--session") {
      session = std::strtoull(v, nullptr, 10);
    } else if (arg == "--schedules") {
      schedules = std::max(1, std::atoi(v));
    } else if (arg == "--minutes-simulated") {
      options.virtualMs = static_cast<std::int64_t>(std::strtod(v, nullptr) * 60000);
    } else {
      return Usage();
    }
  }
  if (!replayLog.empty()) return ReplayLog(replayLog, session, replay ? first : 1, schedules, trace);
  if (seeds == 0 && minutes <= 0) return Usage();
  zentrel::replay::RoundTrip roundTrips(1, schedules);

  const CpuSampler sampler;
  const double started = CpuSeconds();
  // Between runs no scheduler is installed: the seam's clock is the wall's.
  const auto wallStarted = zentrel::platform::SteadyNow();
  std::uint64_t ran = 0;
  std::uint64_t failures = 0;
  std::uint64_t checks = 0;
  std::uint64_t steps = 0;
  long long discs = 0;
  std::map<std::string, int> waived;           // breaches of waived properties, by property
  std::map<std::string, std::int64_t> counts;  // what the scenario counted, over every seed
  std::map<std::string, std::uint64_t> stepParts;
  std::map<std::string, std::uint64_t> firstWaivedSeed;
  double virtualMs = 0;
  for (std::uint64_t seed = first;; seed += step) {
    if (seeds > 0 && ran >= seeds) break;
    if (minutes > 0 &&
        zentrel::platform::SteadyNow() - wallStarted >= std::chrono::duration<double>(minutes * 60)) {
      break;
    }
    options.seed = seed;
    const RunResult result = RunSeed(options);
    ++ran;
    if (!exportFolder.empty() && !ExportLog(exportFolder, options, result.log)) return 2;
    if (roundTrip) {
      std::ostringstream differences;
      roundTrips.Add(options.scenario, seed, result.log, differences);
      std::printf("%s", Printable(differences.str()).c_str());
    }
    discs += result.discs;
    virtualMs += static_cast<double>(result.virtualMs);
    checks += result.checks;
    steps += result.steps;
    for (const auto& [part, count] : result.stepParts) stepParts[part] += count;
    for (const auto& [what, count] : result.counts) counts[what] += count;
    for (const auto& [property, count] : result.waivedBreaches) {
      if (waived[property] == 0) firstWaivedSeed[property] = seed;
      waived[property] += count;
    }
    if (replay) {
      std::printf(
          "seed %llu: device %s; %d discs, %.1f simulated minutes, %d program starts, trace hash %016llx\n",
          static_cast<unsigned long long>(seed), result.dialect.c_str(), result.discs,
          static_cast<double>(result.virtualMs) / 60000.0, result.programStarts,
          static_cast<unsigned long long>(result.traceHash));
      if (!result.outcome.empty()) std::printf("outcome: %s\n", result.outcome.c_str());
      if (!result.failure) {
        std::printf("--- last events ---\n%s--- end of trace ---\n", Printable(result.trace).c_str());
      }
    }
    if (result.failure) {
      ++failures;
      std::printf("FAILURE seed %llu step %llu at %.3f s: [%s] %s\n  device: %s\n  replay: %s\n",
                  static_cast<unsigned long long>(seed), static_cast<unsigned long long>(result.failureStep),
                  static_cast<double>(result.failure->atMs) / 1000.0, result.failure->property.c_str(),
                  Printable(result.failure->detail).c_str(), result.dialect.c_str(),
                  ReplayCommand(options).c_str());
      std::printf("--- last events of seed %llu ---\n%s--- end of trace ---\n",
                  static_cast<unsigned long long>(seed), Printable(result.trace).c_str());
      std::fflush(stdout);
    }
  }
  for (const auto& [property, count] : waived) {
    std::printf("WAIVED %s: %d breaches, first in seed %llu\n", property.c_str(), count,
                static_cast<unsigned long long>(firstWaivedSeed[property]));
  }
  for (const auto& [what, count] : counts) {
    std::printf("COUNT %s: %lld\n", what.c_str(), static_cast<long long>(count));
  }
  for (const auto& [part, count] : stepParts) {
    std::printf("STEPS %s: %llu\n", part.c_str(), static_cast<unsigned long long>(count));
  }
  for (const auto& [centre, count] : sampler.Ticks()) {
    std::printf("CPU %s: %llu\n", centre.c_str(), static_cast<unsigned long long>(count));
  }
  if (roundTrip) {
    std::ostringstream totals;
    roundTrips.PrintTotals(options.scenario, CpuSeconds() - started, totals);
    std::printf("%s", totals.str().c_str());
  }
  std::printf(
      "SUMMARY seeds=%llu discs=%lld virtual_ms=%.0f checks=%llu steps=%llu failures=%llu cpu_s=%.2f\n",
      static_cast<unsigned long long>(ran), discs, virtualMs, static_cast<unsigned long long>(checks),
      static_cast<unsigned long long>(steps), static_cast<unsigned long long>(failures),
      CpuSeconds() - started);
  return failures == 0 ? 0 : 1;
}
