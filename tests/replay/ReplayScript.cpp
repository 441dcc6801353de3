#include "tests/replay/ReplayScript.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "link/LateReply.h"
#include "link/SendCommand.h"
#include "log/LogFormat.h"
#include "state/OperatorTexts.h"
#include "tools/LogLineReader.h"
#include "tools/LogSummary.h"

namespace zentrel::replay {
namespace {

constexpr std::string_view kQuitLine = "Quit Zentrel";
constexpr std::string_view kRetryLine = "User press retry button";
constexpr std::string_view kCancelLine = "User press cancel button";
constexpr std::string_view kLoaderLine = "ALX Device Name: ";
constexpr std::string_view kDriveLine = "CD/DVD Device Name: ";
constexpr std::string_view kDriveBySearchLine = "CD/DVD Device use USB 3.0 protocol.";
constexpr std::string_view kTrayOpenLine = "CD/DVD tray to open";
constexpr std::string_view kTrayCloseLine = "CD/DVD tray to close";
constexpr std::string_view kModelPrefix = "Tarrow ";
// The replies a status exchange reads when the session shows none.
constexpr std::string_view kPlainStatus = "OK:{I0D0T0N00}AT+O";

struct PressLine {
  std::string_view text;
  Command command;
};
constexpr std::array kPressLines = {
    PressLine{"User press START button", Command::kStart},
    PressLine{"User press STOP button", Command::kStart},
    PressLine{"User press START & LOAD button", Command::kStartLoad},
    PressLine{"User press STOP & UNLOAD button", Command::kStartLoad},
    PressLine{"User press load button, Disc loading...", Command::kLoad},
    PressLine{"User press unload button, Disc unloading...", Command::kUnload},
    PressLine{"User press reflash button, Device reflashing...", Command::kReflash},
    PressLine{"User press reject button, Disc rejecting...", Command::kReject},
};

constexpr std::array kFailureLines = {texts::kDeviceError.line, texts::kTrayOutError.line,
                                      texts::kTrayInError.line, texts::kLoadError.line,
                                      texts::kUnloadError.line, texts::kRejectError.line};

bool IsDashRow(std::string_view text) {
  return !text.empty() && text.find_first_not_of('-') == std::string_view::npos;
}

// "AT+<letter><two hex digits>: <reply>", as every complete reply is logged.
bool IsReplyLine(std::string_view text) {
  return text.size() >= 8 && text.starts_with("AT+") && text.substr(6, 2) == ": ";
}

std::string LateLabel() {
  return std::string(link::kLateReplyLabel) + ": ";
}

std::string Count(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

struct RawLine {
  std::size_t number;
  eventlog::LogEntry entry;
};

struct RawSession {
  std::size_t number = 0;  // 0: none
  std::vector<RawLine> lines;
  std::size_t linesLeftOut = 0;  // beyond kMaxSessionLines
};

bool EndsInFailure(const RawSession& session) {
  for (auto line = session.lines.rbegin(); line != session.lines.rend(); ++line) {
    const std::string& text = line->entry.message;
    if (text == kQuitLine || IsDashRow(text)) continue;
    return IsFailureLine(text);
  }
  return false;
}

bool HasStart(const RawSession& session) {
  return !session.lines.empty() && tools::StartsSession(session.lines.front().entry.message);
}

// Splits a log into its sessions as zentrel-log --summary counts them, and
// keeps the one asked for (or the default's candidates): at most two
// sessions' lines at a time, each bounded.
class SessionReader final : public tools::LogLineReader {
 public:
  explicit SessionReader(std::size_t wanted) : wanted_(wanted) {}

  std::size_t sessions() const { return count_; }
  RawSession Take() {
    Close();
    if (wanted_ == 0 && chosen_.number == 0) return std::move(last_);
    return std::move(chosen_);
  }

 private:
  void OnEntry(const eventlog::LogEntry& entry) override {
    if (count_ == 0 || tools::StartsSession(entry.message)) {
      Close();
      current_ = RawSession{++count_, {}, 0};
    }
    if (wanted_ != 0 && current_.number != wanted_) return;
    if (current_.lines.size() < kMaxSessionLines) {
      current_.lines.push_back({lineNumber(), entry});
    } else {
      ++current_.linesLeftOut;
    }
  }
  void OnSkipped(std::size_t) override {}

  void Close() {
    if (current_.number == 0) return;
    if (wanted_ == current_.number || (wanted_ == 0 && HasStart(current_) && EndsInFailure(current_))) {
      chosen_ = current_;
    }
    if (wanted_ == 0) last_ = std::move(current_);
    current_ = RawSession{};
  }

  const std::size_t wanted_;
  std::size_t count_ = 0;
  RawSession current_;
  RawSession chosen_;
  RawSession last_;
};

// Characters that some byte above 127 also reads back as, with this key: the
// log cannot tell which of the two a device sent.
bool HasTwinAbove127(char c, int key) {
  using Table = std::array<std::array<bool, 256>, eventlog::kMaxKey + 1>;
  static const Table twins = [] {
    Table table{};
    for (int k = 0; k <= eventlog::kMaxKey; ++k) {
      for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const auto scrambled = eventlog::ScrambleByte(static_cast<std::uint8_t>(byte), k);
        for (int plain = 1; plain < 0x80; ++plain) {
          if (eventlog::ScrambleByte(static_cast<std::uint8_t>(plain), k) == scrambled)
            table[k][plain] = true;
        }
      }
    }
    return table;
  }();
  return key >= 0 && key <= eventlog::kMaxKey && twins[key][static_cast<unsigned char>(c)];
}

// Collects each guess once, with the lines it was made at.
class Guesses {
 public:
  void Add(const std::string& what, std::size_t line) {
    auto [found, added] = lines_.try_emplace(what);
    if (added) order_.push_back(what);
    found->second.push_back(line);
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (const std::string& what : order_) {
      const std::vector<std::size_t>& at = lines_.at(what);
      std::string where = at.front() == 0 ? "" : " (line " + std::to_string(at.front());
      if (at.front() != 0 && at.size() > 1) where += " and " + Count(at.size() - 1, "more", "more");
      if (at.front() != 0) where += ")";
      out.push_back(what + where);
    }
    return out;
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::size_t>> lines_;
};

class Builder {
 public:
  Builder(RawSession session, std::size_t sessions) : raw_(std::move(session)) {
    script_.session = raw_.number;
    script_.sessions = sessions;
  }

  Script Build() {
    if (!Readable()) return std::move(script_);
    TakeLines();
    InferDesk();
    InferBarrier();
    CueLines();
    BoundTime();
    script_.guesses = guesses_.Lines();
    return std::move(script_);
  }

 private:
  bool Readable() {
    if (raw_.number == 0) {
      script_.refusal = script_.sessions == 0 ? "the log holds no log lines" : "there is no such session";
    } else if (!HasStart(raw_)) {
      script_.refusal = "session " + std::to_string(raw_.number) +
                        " begins before the log's first line (its start was dropped when the log rolled "
                        "over): it cannot be replayed from its start";
    }
    return script_.ok();
  }

  void TakeLines() {
    if (raw_.linesLeftOut > 0) {
      script_.bounds.push_back("the session has " + std::to_string(raw_.lines.size() + raw_.linesLeftOut) +
                               " lines, more than a Zentrel.log holds: only its first " +
                               std::to_string(kMaxSessionLines) + " are replayed");
    }
    std::int64_t span = 0;
    for (std::size_t i = 0; i < raw_.lines.size(); ++i) {
      const RawLine& raw = raw_.lines[i];
      Line line;
      line.number = raw.number;
      line.text = raw.entry.message;
      line.count = raw.entry.repeatCount;
      line.key = eventlog::ScrambleKey(raw.entry.timestamp);
      line.seconds = tools::SecondsOfTimestamp(raw.entry.timestamp).value_or(0);
      if (i > 0) span += std::max<std::int64_t>(0, line.seconds - script_.lines.back().seconds);
      script_.lines.push_back(std::move(line));
    }
    script_.spanSeconds = span;
    // Every log call takes at least the fastest poll: the span bounds how
    // many the session can hold.
    const std::uint64_t allowed = static_cast<std::uint64_t>(span + 1) * 1000 / kFastestPollMs;
    std::uint64_t calls = 0;
    for (Line& line : script_.lines) {
      const std::uint64_t left = allowed > calls ? allowed - calls : 0;
      if (line.count > std::max<std::uint64_t>(left, 1)) {
        script_.bounds.push_back("line " + std::to_string(line.number) + " is logged " +
                                 std::to_string(line.count) + " times, more than the session's span of " +
                                 std::to_string(span) + " s allows at the fastest poll: replayed " +
                                 std::to_string(std::max<std::uint64_t>(left, 1)) + " times");
        line.count = static_cast<std::uint32_t>(std::max<std::uint64_t>(left, 1));
      }
      line.before = calls;
      line.actsAfter = line.before;
      calls += line.count;
    }
  }

  std::optional<std::size_t> First(std::string_view start, std::size_t from = 0) const {
    for (std::size_t i = from; i < script_.lines.size(); ++i) {
      if (script_.lines[i].text.starts_with(start)) return i;
    }
    return std::nullopt;
  }

  std::optional<std::size_t> FirstDriveLine() const {
    for (std::size_t i = 0; i < script_.lines.size(); ++i) {
      const std::string& text = script_.lines[i].text;
      if (text.starts_with(kDriveLine) || text == kDriveBySearchLine) return i;
    }
    return std::nullopt;
  }

  // Which devices were in at the start, and what they are. An autoloader
  // found before the first "No device found" was in; a drive found by the
  // same search as the autoloader was in.
  void InferDesk() {
    Desk& desk = script_.desk;
    const auto loader = First(kLoaderLine);
    const auto missing = First(texts::kNoDeviceFound.line);
    const auto drive = FirstDriveLine();
    desk.loaderIn = loader && (!missing || *loader < *missing);
    const auto missingAfterLoader = loader ? First(texts::kNoDeviceFound.line, *loader) : std::nullopt;
    desk.driveIn =
        drive && loader && *loader < *drive && (!missingAfterLoader || *drive < *missingAfterLoader);
    if (loader) {
      const std::string name = script_.lines[*loader].text.substr(kLoaderLine.size());
      if (name.starts_with(kModelPrefix)) desk.model = name.substr(kModelPrefix.size());
    }
    if (const auto named = First(kDriveLine))
      desk.driveName = script_.lines[*named].text.substr(kDriveLine.size());
    desk.driveBySearch = First(kDriveBySearchLine).has_value();
    firstDrive_ = drive;
    guesses_.Add(
        std::string("the drive letter, the hubs and the search that found the devices are not logged: ") +
            "the drive on " +
            (desk.driveBySearch ? "a hub of its own, found by the mounted-drive search"
                                : "the autoloader's hub, found by the topology walk"),
        0);
    if (!desk.loaderIn) guesses_.Add("the autoloader was out when the program started", 0);
    if (!desk.driveIn) guesses_.Add("the drive was out when the program started", 0);
  }

  // A build with the channel barrier proves the start's new channel with a
  // status exchange, logged right after the line that opened it (the drive's,
  // when the same search found it, else the autoloader's), before the init
  // frame's reply. A build before it logs that reply there, well within the
  // init frame's bound (a proof that ran out would have taken longer). Other
  // first lines tell nothing: a proof whose reads fail at once logs none.
  void InferBarrier() {
    const auto loader = First(kLoaderLine);
    if (!loader) return;
    const std::vector<Line>& lines = script_.lines;
    const bool driveFound = script_.desk.driveIn && firstDrive_ && !script_.desk.driveBySearch;
    const std::size_t opened = driveFound ? *firstDrive_ : *loader;
    std::size_t next = opened + 1;
    while (next < lines.size() && lines[next].text.starts_with(LateLabel())) ++next;
    if (next >= lines.size()) return;
    const bool soon = lines[next].seconds - lines[opened].seconds < link::kInitReplyTimeoutMs / 1000;
    if (!lines[next].text.starts_with("AT+I00: ") || !soon) return;
    script_.beforeBarrier = true;
    barrierReply_ = std::string(kPlainStatus);
    for (const Line& line : lines) {
      if (line.text.starts_with(kStatusReplyLine) && line.text.find('{') != std::string::npos) {
        barrierReply_ = line.text.substr(8);
        break;
      }
    }
    AddBarrierExtra(opened);
    guesses_.Add(
        "the log was written before the channel barrier: each new channel's first status exchange is "
        "given \"" +
            barrierReply_ + "\", the session's first status reply",
        0);
  }

  void AddBarrierExtra(std::size_t opening) {
    const Line& line = script_.lines[opening];
    script_.extras.push_back({line.before + line.count, "C00", barrierReply_});
  }

  void CueLines() {
    bool loaderIn = script_.desk.loaderIn;
    bool driveIn = false;
    bool trayRequestedOut = false;  // since the last tray line
    std::vector<Line>& lines = script_.lines;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      Line& line = lines[i];
      const std::string& text = line.text;
      const Line* previous = i > 0 ? &lines[i - 1] : nullptr;
      if (IsReplyLine(text)) {
        CueReply(line, previous);
      } else if (text.starts_with(LateLabel())) {
        line.cue = Cue::kLateReply;
        line.reply = text.substr(LateLabel().size());
        line.waitsInPipe = OpensChannel(lines, i);
        guesses_.Add(
            "a discarded late reply names no frame: it is given to the oldest frame left without a "
            "reply, after that frame's bound, or waits in the pipe when there is none",
            line.number);
      } else if (const auto press = std::find_if(kPressLines.begin(), kPressLines.end(),
                                                 [&](const PressLine& p) { return p.text == text; });
                 press != kPressLines.end()) {
        line.cue = Cue::kPress;
        line.command = press->command;
        line.stops = text.starts_with("User press STOP");
      } else if (text == kRetryLine) {
        line.cue = Cue::kRetry;
      } else if (text == kCancelLine) {
        line.cue = Cue::kCancel;
      } else if (text == kQuitLine) {
        if (previous == nullptr || previous->text != kCancelLine) {
          line.cue = Cue::kQuit;
          guesses_.Add(
              "the exit question's OK is not logged, nor which close was used: the quit is the close "
              "box, answered OK if asked",
              line.number);
        }
      } else if (text == texts::kDeviceRemoved.line) {
        line.cue = Cue::kLoaderRemoved;
        loaderIn = false;
        if (previous != nullptr && IsFailureLine(previous->text)) {
          line.actsAfter = previous->before;
          guesses_.Add(
              "a failure line just before a removal is taken as caused by it: the autoloader is "
              "unplugged before the failure line",
              previous->number);
        }
      } else if (text.starts_with(kLoaderLine)) {
        if (!loaderIn) {
          line.cue = Cue::kLoaderArrived;
          if (script_.beforeBarrier) AddBarrierExtra(i);
          // An arrival proves the new channel in step at once only for the
          // drive search, which runs only while the drive is missing.
          // (A drive that the mounted-drive search finds has no node, so the
          // autoloader's return searches for it whatever it did.)
          if (driveIn && !script_.desk.driveBySearch && ProvesAtOnce(lines, i)) {
            line.driveGone = true;
            driveIn = false;
            guesses_.Add(
                "a status exchange right after the autoloader's arrival is its channel's proof before "
                "the drive search: the drive was out, and is unplugged before the autoloader comes back",
                line.number);
          } else if (!driveIn && i + 1 < lines.size() && lines[i + 1].text.starts_with(kDriveLine)) {
            // The search of the arrival found both: the drive was back first.
            line.driveBack = true;
            driveIn = true;
            drivesFoundWithLoader_.insert(i + 1);
          }
        }
        loaderIn = true;
      } else if (text.starts_with(kDriveLine)) {
        const bool foundWithLoader =
            (i == firstDrive_ && script_.desk.driveIn) || drivesFoundWithLoader_.count(i);
        if (!foundWithLoader || line.count > 1) {
          line.cue = Cue::kDriveArrived;
          line.wasIn = driveIn || foundWithLoader;
          line.ownOccurrences = foundWithLoader ? 1 : 0;
          if (ProvedOnItsArrival(lines, i)) {
            line.actsAfter = previous->before;
            guesses_.Add(
                "a status exchange alone just before a drive line is a new channel's proof on the "
                "drive's first stage of arrival: the drive comes back before it",
                line.number);
          }
          if (line.wasIn) {
            guesses_.Add(
                "a drive's removal is not logged: a drive line while the drive was in is taken as its "
                "unplug and plug just before the line",
                line.number);
          }
        }
        driveIn = true;
      } else if (text == kDriveBySearchLine) {
        driveIn = true;
      }
      if (text == kTrayOpenLine || text == kTrayCloseLine) trayRequestedOut = text == kTrayOpenLine;
      if (!trayRequestedOut && text.starts_with(kStatusReplyLine) && ShowsTrayOut(line.reply)) {
        guesses_.Add(
            "a tray line is a request, not a move, and a tray that other software ejects shows only in "
            "the status replies: the replay's drive moves on the program's requests alone, its replies "
            "say where the tray is",
            line.number);
      }
      if (IsFailureLine(text)) {
        guesses_.Add(
            "which way an exchange failed is not logged (a time-out, a failed write, empty reads): an "
            "exchange without a reply line is left unanswered until its bound",
            line.number);
      }
    }
  }

  // Whether the lines before `late` (other late replies aside) end with a
  // line that opens a channel: the autoloader's or the drive's line of a
  // search, after which the channel proves itself in step.
  static bool OpensChannel(const std::vector<Line>& lines, std::size_t late) {
    std::size_t before = late;
    while (before > 0 && lines[before - 1].text.starts_with(LateLabel())) --before;
    if (before == 0) return false;
    const std::string& text = lines[before - 1].text;
    return text.starts_with(kLoaderLine) || text.starts_with(kDriveLine);
  }

  // Whether the line before a drive line is a lone status reply that nothing
  // else explains (no poll, press or arrival of the autoloader before it):
  // the proof the channel owed, made on the first stage of the drive's
  // arrival.
  static bool ProvedOnItsArrival(const std::vector<Line>& lines, std::size_t drive) {
    if (drive < 2 || lines[drive - 1].count != 1 || !lines[drive - 1].text.starts_with(kStatusReplyLine)) {
      return false;
    }
    const std::string& before = lines[drive - 2].text;
    return !before.starts_with("AT+") && !before.starts_with("User press") &&
           !before.starts_with(kLoaderLine) && before != kTrayOpenLine && before != kTrayCloseLine;
  }

  // A status reply that shows the tray out (position 9 of its body).
  static bool ShowsTrayOut(const std::string& reply) {
    const std::size_t body = reply.find("OK:{");
    return body != std::string::npos && body + 9 < reply.size() && reply[body + 9] == '1';
  }

  // Whether a status reply follows the arrival's line (late replies aside).
  static bool ProvesAtOnce(const std::vector<Line>& lines, std::size_t arrival) {
    std::size_t next = arrival + 1;
    while (next < lines.size() && lines[next].text.starts_with(LateLabel())) ++next;
    return next < lines.size() && lines[next].text.starts_with(kStatusReplyLine);
  }

  void CueReply(Line& line, const Line* previous) {
    const std::string& text = line.text;
    line.cue = Cue::kReply;
    line.kind = text.substr(3, 3);
    line.reply = text.substr(8);
    const char letter = line.kind[0];
    if (letter != 'C' && previous != nullptr && previous->count == 1) {
      const std::int64_t bound = ReplyBoundMs(letter);
      const std::int64_t gapMs = (line.seconds - previous->seconds - 1) * 1000;
      line.leastDelayMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(gapMs, 0, bound - 1000));
    }
    if (line.count > 1 && std::any_of(line.reply.begin(), line.reply.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        })) {
      guesses_.Add(
          "repeats merge without regard to case: each reply of a repeated line is given the line's text",
          line.number);
    }
    if (std::any_of(line.reply.begin(), line.reply.end(),
                    [&](char c) { return HasTwinAbove127(c, line.key); })) {
      guesses_.Add("characters that a byte above 127 also reads back as are sent as the characters",
                   line.number);
    }
  }

  // A replay may take longer than the night it replays (a failure that came
  // at once in a silent device's manner comes at its bound), but never more
  // than a week of virtual time.
  void BoundTime() {
    const std::int64_t wanted = script_.spanSeconds * 4000 + 3600 * 1000;
    script_.virtualBoundMs = std::min(wanted, kMaxVirtualMs);
    if (wanted > kMaxVirtualMs) {
      script_.bounds.push_back("the session spans " + std::to_string(script_.spanSeconds) +
                               " s: its replay runs at most " + std::to_string(kMaxVirtualMs / 3600000) +
                               " hours of virtual time");
    }
  }

  RawSession raw_;
  Script script_;
  Guesses guesses_;
  std::optional<std::size_t> firstDrive_;
  std::set<std::size_t> drivesFoundWithLoader_;  // drive lines of an arrival's search that found both
  std::string barrierReply_;
};

Script ScriptOf(SessionReader& reader) {
  reader.Finish();
  return Builder(reader.Take(), reader.sessions()).Build();
}

}  // namespace

std::uint32_t ReplyBoundMs(char letter) {
  // The status and init frames, whose bounds differ from the mechanism's,
  // are the only ones of their letters, both with parameter 00.
  link::Frame frame{};
  frame[link::kFrameLetter] = static_cast<std::uint8_t>(letter);
  return link::ReplyTimeoutMs(frame);
}

bool IsFailureLine(std::string_view text) {
  return std::find(kFailureLines.begin(), kFailureLines.end(), text) != kFailureLines.end();
}

Script ReadScript(std::string_view fileBytes, std::size_t session) {
  SessionReader reader(session);
  reader.Feed(fileBytes);
  return ScriptOf(reader);
}

Script ReadScriptFile(const std::string& path, std::size_t session) {
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open()) {
    Script script;
    script.refusal = "cannot read " + path;
    return script;
  }
  SessionReader reader(session);
  std::array<char, 64 * 1024> piece;
  while (file.read(piece.data(), piece.size()) || file.gcount() > 0) {
    reader.Feed(std::string_view(piece.data(), static_cast<std::size_t>(file.gcount())));
  }
  Script script = ScriptOf(reader);
  if (file.bad()) script.refusal = "reading " + path + " failed part-way";
  return script;
}

}  // namespace zentrel::replay
