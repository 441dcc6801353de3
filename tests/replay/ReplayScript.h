// An operator's Zentrel.log read as the script of a replay. One session of
// it (the lines from one "Start Run Zentrel" line to the next, numbered as
// zentrel-log --summary numbers them) is kept line by line as zentrel-log
// reads it: the text read back, the count of a repeated line, its number in
// the file. Each line gets its cue: what the replay does for it (a reply the
// device gives, a press, an answer, the quit, a cable), or nothing, when the
// program writes it of its own accord. The script also holds the desk the
// session implies and every guess the log forces, since the log does not
// record everything (a drive's removal, the exit question's OK, which way an
// exchange failed).
//
// The log is outside input: whatever it holds, reading it is bounded (the
// lines of one session, the replies its span allows at the fastest poll,
// the replay's virtual time), and each bound that bites is said.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zentrel::replay {

// What the replay does for a line.
enum class Cue {
  kNone,           // the program writes it of its own accord
  kReply,          // "AT+<kind>: <text>": the device gives <text> to the next exchanges of <kind>
  kLateReply,      // "Late reply discarded: <text>": given to the oldest frame left without a reply
  kPress,          // "User press ...": the command is pressed
  kRetry,          // "User press retry button": Retry to the worker's question
  kCancel,         // "User press cancel button": Cancel to it
  kQuit,           // "Quit Zentrel" of the operator's close: the close box, OK to a question
  kLoaderRemoved,  // "ALX device removed": the autoloader is unplugged
  kLoaderArrived,  // an "ALX Device Name" line while it was out: it is plugged in
  kDriveArrived,   // a "CD/DVD Device Name" line: the drive is plugged in (out first, if it was in)
};

// The commands a press line names.
enum class Command { kStart, kStartLoad, kLoad, kUnload, kReflash, kReject };

struct Line {
  std::size_t number = 0;   // in the file, from 1
  std::string text;         // read back, without the repeat suffix
  std::uint32_t count = 1;  // how often it was logged in a row (bounded, see Script::bounds)
  int key = 0;              // the scramble key its text was read back with
  std::int64_t seconds = 0;
  Cue cue = Cue::kNone;
  // The replay's log calls of the session (each line's count summed) that
  // come before the line's first occurrence.
  std::uint64_t before = 0;
  // A cue that acts (a press, a cable, ...) acts once the replay's log has
  // written this many calls: the lines before it, or, for a removal that a
  // failure line just before it was caused by, the lines before that one.
  std::uint64_t actsAfter = 0;
  Command command = Command::kStart;  // of a press
  bool stops = false;                 // of a press of START or START and LOAD: its stop half
  bool wasIn = false;                 // of kDriveArrived: the drive was in, so it is unplugged first
  // Of kLoaderArrived: the drive went before the autoloader came back (its
  // channel then proves itself at once, for the drive search), so it is
  // unplugged first; or it came back before it (the same search finds
  // both), so it is plugged in first.
  bool driveGone = false;
  bool driveBack = false;
  // How many of its first occurrences the program writes of its own accord
  // before its cue acts (the drive line of the search that found both
  // devices at the start, repeated by a replug).
  std::uint32_t ownOccurrences = 0;
  std::string kind;   // of a reply: "C00", "R01", ...
  std::string reply;  // of a reply or a late reply
  // A late reply read by a new channel's proof of step before its own reply
  // (the line follows the channel's opening line): it waited in the pipe
  // when the channel opened.
  bool waitsInPipe = false;
  // A mechanism reply comes no sooner after its frame: the gap the log shows
  // before it, less its 1 s resolution (0 when the line before is a repeat,
  // whose last time the log does not keep).
  std::uint32_t leastDelayMs = 0;
};

// The desk the session implies.
struct Desk {
  std::string model = "TK40";  // "ALX Device Name: Tarrow <model>"
  std::string driveName;       // "CD/DVD Device Name: <name>"; empty: the desk's own
  bool loaderIn = true;        // plugged in when the program starts
  bool driveIn = true;
  // The drive was found by the mounted-drive search ("CD/DVD Device use USB
  // 3.0 protocol."): it does not hang below the autoloader's hub.
  bool driveBySearch = false;
};

// A reply the device gives that the session has no line for: the status
// reply a channel's first exchange reads on a build that writes it, for a
// log written before that exchange existed.
struct ExtraReply {
  std::uint64_t after = 0;  // given once the replay's log has written this many calls
  std::string kind;         // "C00"
  std::string reply;
};

struct Script {
  // Why the session cannot be replayed (empty: it can).
  std::string refusal;
  std::size_t session = 0;   // its number, from 1, as zentrel-log --summary shows it
  std::size_t sessions = 0;  // in the log
  std::vector<Line> lines;
  Desk desk;
  // The log was written by a build whose channels had no first status
  // exchange: the replay's own "AT+C00" line there is no fault.
  bool beforeBarrier = false;
  std::vector<ExtraReply> extras;
  // What the log does not tell and the replay takes instead, one a line.
  std::vector<std::string> guesses;
  // Where the log's claims were bounded, one a line.
  std::vector<std::string> bounds;
  std::int64_t spanSeconds = 0;     // from its first line to its last, steps back left out
  std::int64_t virtualBoundMs = 0;  // the replay's run ends by this virtual time

  bool ok() const { return refusal.empty(); }
};

// How a status exchange's reply line begins.
inline constexpr std::string_view kStatusReplyLine = "AT+C00: ";

// A session holds no more lines than this: a full Zentrel.log has fewer than
// 4,000.
inline constexpr std::size_t kMaxSessionLines = 20000;
// The fastest a status exchange can be repeated: bounds the replies a
// session's span allows.
inline constexpr std::int64_t kFastestPollMs = 2;
// The longest virtual time a replay runs.
inline constexpr std::int64_t kMaxVirtualMs = 7LL * 24 * 3600 * 1000;

// Reads session `session` (from 1; 0: the default, the last session with a
// start line that ended in an error line, else the last) of a log's bytes.
Script ReadScript(std::string_view fileBytes, std::size_t session = 0);

// The same from a file read in pieces, so that a file of any size is read in
// bounded memory; the refusal says when it cannot be read.
Script ReadScriptFile(const std::string& path, std::size_t session = 0);

// The failure lines a session's end is judged by.
bool IsFailureLine(std::string_view text);

// The bound the program sets on the reply to a frame of command `letter`,
// as the log names it ("C" of "AT+C00").
std::uint32_t ReplyBoundMs(char letter);

}  // namespace zentrel::replay
