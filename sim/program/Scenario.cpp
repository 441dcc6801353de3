/*
 * Reads a scenario from text with one key and one value per line, where # starts a comment. The
 * parser looks each key up in a table of setters; a setter checks the word, writes its field if
 * the word is good, and otherwise returns an error text. A bad line is recorded and parsing goes
 * on, so one run reports the problems of the whole text. The model and fault names come from
 * shared tables, which also give the product id and the fault value.
 */
#include "sim/program/Scenario.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "platform/AsciiCase.h"

namespace zentrel::simexe {
namespace {

using Fault = sim::SimAutoloader::Fault;

// The longest mechanical timing a scenario may ask for: five minutes, beyond
// every bound of the link.
constexpr std::uint32_t kMaxTimingMs = 300000;
// The longest time between two stages of an arrival.
constexpr std::uint32_t kMaxArrivalStageMs = 10000;
// More discs than any input stack holds.
constexpr int kMaxInputDiscs = 999;

// Lines are split at \n alone, so the \r of a Windows line ending is removed here; otherwise it
// would become part of the value.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The whole word must be digits: "12ms", "-1" and an empty word are refused. A number too large
// for 32 bits is an error from from_chars and does not wrap.
std::optional<std::uint32_t> ParseUnsigned(std::string_view word, std::uint32_t max) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value > max) return std::nullopt;
  return value;
}

// Case matters here: "Yes" is refused.
std::optional<bool> ParseYesNo(std::string_view word) {
  if (word == "yes") return true;
  if (word == "no") return false;
  return std::nullopt;
}

// A setter takes the value word and returns an error text, empty when taken.
using Setter = std::function<std::string(Scenario&, std::string_view)>;

// Takes a pointer to the member, so one function serves all the plain timing keys. A refused word
// leaves the field as it was.
Setter Timing(std::uint32_t Scenario::*field) {
  return [field](Scenario& s, std::string_view word) -> std::string {
    const auto ms = ParseUnsigned(word, kMaxTimingMs);
    if (!ms) return std::string("expected milliseconds from 0 to ") + std::to_string(kMaxTimingMs);
    s.*field = *ms;
    return {};
  };
}

Setter Flag(bool Scenario::*field) {
  return [field](Scenario& s, std::string_view word) -> std::string {
    const auto flag = ParseYesNo(word);
    if (!flag) return "expected yes or no";
    s.*field = *flag;
    return {};
  };
}

// The table is built on first use. The transparent comparison std::less<> lets the parser search
// by string_view without building a string. A new key needs just an entry here.
const std::map<std::string, Setter, std::less<>>& Setters() {
  static const std::map<std::string, Setter, std::less<>> setters = {
      {"model",
       [](Scenario& s, std::string_view word) -> std::string {
         // The word is turned to upper case before the comparison, so "tk40" is taken and stored
         // as "TK40".
         const std::string name = platform::ToUpperAscii(word);
         const auto& models = LoaderModels();
         if (std::none_of(models.begin(), models.end(), [&](const LoaderModel& m) { return m.name == name; }))
           return "unknown model (TK40, TK62, TK64, RV70 or TK60)";
         s.model = name;
         return {};
       }},
      {"drive-letter",
       [](Scenario& s, std::string_view word) -> std::string {
         // C: is the system disk of the simulated machine.
         const std::string letter = platform::ToUpperAscii(word);
         // The check runs after the change to upper case, so "e" is taken as E, while "E:" fails
         // on its length.
         if (letter.size() != 1 || letter[0] < 'D' || letter[0] > 'Z')
           return "expected a drive letter from D to Z";
         s.driveLetter = letter[0];
         return {};
       }},
      {"hub",
       [](Scenario& s, std::string_view word) -> std::string {
         if (word == "root")
           s.hub = HubPlacement::kRoot;
         else if (word == "external")
           s.hub = HubPlacement::kExternal;
         else
           return "expected root or external";
         return {};
       }},
      {"registered-by",
       [](Scenario& s, std::string_view word) -> std::string {
         if (word == "location")
           s.registration = Registration::kLocation;
         else if (word == "serial")
           s.registration = Registration::kSerial;
         else
           return "expected location or serial";
         return {};
       }},
      {"input-discs",
       [](Scenario& s, std::string_view word) -> std::string {
         const auto count = ParseUnsigned(word, kMaxInputDiscs);
         if (!count) return std::string("expected a disc count from 0 to ") + std::to_string(kMaxInputDiscs);
         s.inputDiscs = static_cast<int>(*count);
         return {};
       }},
      {"tray",
       [](Scenario& s, std::string_view word) -> std::string {
         if (word == "in")
           s.trayOut = false;
         else if (word == "out")
           s.trayOut = true;
         else
           return "expected in or out";
         return {};
       }},
      {"disc-on-tray", Flag(&Scenario::discOnTray)},
      {"loader-plugged", Flag(&Scenario::loaderPlugged)},
      {"drive-plugged", Flag(&Scenario::drivePlugged)},
      {"fault",
       [](Scenario& s, std::string_view word) -> std::string {
         const auto& faults = FaultNames();
         const auto it =
             std::find_if(faults.begin(), faults.end(), [&](const FaultName& f) { return f.name == word; });
         if (it == faults.end()) {
           // The names are repeated here by hand, so a new entry in FaultNames must be added to
           // this text too.
           return "unknown fault (none, silent, refusals, garbage, late, split, endless, stuck-read or "
                  "hung-read)";
         }
         s.fault = it->fault;
         return {};
       }},
      {"time-scale",
       [](Scenario& s, std::string_view word) -> std::string {
         double scale = 0;
         const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), scale);
         // Written as !(scale > 0) because from_chars also reads "nan", for which scale <= 0 would
         // be false and let it through. Infinity is refused by the upper bound.
         if (error != std::errc() || end != word.data() + word.size() || !(scale > 0) || scale > 10)
           return "expected a factor above 0 and at most 10";
         s.timeScale = scale;
         return {};
       }},
      {"volume-write-access", Flag(&Scenario::volumeWriteAccess)},
      {"arrival-stage-ms",
       [](Scenario& s, std::string_view word) -> std::string {
         const auto ms = ParseUnsigned(word, kMaxArrivalStageMs);
         if (!ms) return std::string("expected milliseconds from 0 to ") + std::to_string(kMaxArrivalStageMs);
         s.arrivalStageMs = *ms;
         return {};
       }},
      {"tray-travel-ms", Timing(&Scenario::trayTravelMs)},
      {"status-reply-ms", Timing(&Scenario::statusReplyMs)},
      {"init-ms", Timing(&Scenario::initMs)},
      {"load-ms", Timing(&Scenario::loadMs)},
      {"unload-ms", Timing(&Scenario::unloadStepMs)},
  };
  return setters;
}

}  // namespace

// Names must be in upper case, since the setter compares them with an upper-cased word. The first
// entry is also the fallback of ProductId, so the order matters.
const std::vector<LoaderModel>& LoaderModels() {
  static const std::vector<LoaderModel> models = {
      {"TK40", 0x0611}, {"TK62", 0x0622}, {"TK64", 0x0631}, {"RV70", 0x0635}, {"TK60", 0x0639},
  };
  return models;
}

// A model name that is not in the table gets the id of the first entry, 0x0611.
std::uint16_t Scenario::ProductId() const {
  for (const auto& m : LoaderModels())
    if (m.name == model) return m.productId;
  return LoaderModels().front().productId;
}

// Names are compared exactly as written in the scenario, so "Silent" does not match.
const std::vector<FaultName>& FaultNames() {
  static const std::vector<FaultName> faults = {
      {"none", Fault::kNone},
      {"silent", Fault::kNoReply},
      {"refusals", Fault::kRefusals},
      {"garbage", Fault::kGarbage},
      {"late", Fault::kLateReplies},
      {"split", Fault::kSplitMarker},
      {"endless", Fault::kEndlessPieces},
      {"stuck-read", Fault::kStuckRead},
      {"hung-read", Fault::kHungRead},
  };
  return faults;
}

// The result holds the accepted settings even when there were errors, with the defaults elsewhere,
// so a caller must look at errorCount before using it. Each line gives at most one error, because
// every failed check moves on to the next line.
ScenarioParse ParseScenario(std::string_view text) {
  ScenarioParse result;
  // Maps each accepted key to its line. A refused line is not entered, so a corrected line further
  // down is taken and not reported as a repeat.
  std::map<std::string, int, std::less<>> seenAt;
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves the text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    // The comment is cut before trimming, so blanks in front of the # go too. A # starts a comment
    // even in the middle of a word.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    // "load-ms   250" splits into the key "load-ms" and the value "250". A key alone gets an empty
    // value, which is refused below.
    const std::size_t gap = line.find_first_of(" \t");
    const std::string_view key = line.substr(0, gap);
    const std::string_view value =
        gap == std::string_view::npos ? std::string_view{} : Trim(line.substr(gap));
    const auto error = [&](const std::string& what) {
      // The count goes up for each error, but texts are kept only up to the limit; ErrorSummary
      // reports the difference.
      if (++result.errorCount <= ScenarioParse::kErrorsKept)
        result.errors.push_back(std::string("line ") + std::to_string(lineNumber) + ": " + what);
    };

    const auto setter = Setters().find(key);
    if (setter == Setters().end()) {
      error(std::string("unknown key '").append(key) + "'");
      continue;
    }
    if (value.empty() || value.find_first_of(" \t") != std::string_view::npos) {
      error(std::string("'").append(key) + "' takes one value");
      continue;
    }
    // Checked before the setter runs, so the first accepted value stands.
    if (const auto seen = seenAt.find(key); seen != seenAt.end()) {
      error(std::string("'").append(key) + "' already given on line " + std::to_string(seen->second));
      continue;
    }
    if (const std::string problem = setter->second(result.scenario, value); !problem.empty()) {
      error(std::string(key) + ": " + problem);
      continue;
    }
    seenAt.emplace(std::string(key), lineNumber);
  }
  return result;
}

// Gives one error per line without a final newline, and an empty string when there were none. If
// 10 texts were kept out of 12 errors, the last line reads "... and 2 more errors".
std::string ErrorSummary(const ScenarioParse& parse) {
  std::string summary;
  for (const std::string& error : parse.errors) summary.append(summary.empty() ? "" : "\n").append(error);
  if (parse.errorCount > parse.errors.size()) {
    const std::size_t more = parse.errorCount - parse.errors.size();
    summary.append("\n... and ")
        .append(std::to_string(more))
        .append(more == 1 ? " more error" : " more errors");
  }
  return summary;
}

}  // namespace zentrel::simexe
