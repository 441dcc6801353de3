// An autoloader that answers from a script, behind the same two pipes as the
// model (SimAutoloader), for the replay of an operator's log: nothing moves,
// every reply is one the script holds.
//
// The script holds one queue of replies per kind of frame ("C00", "R01",
// ...) and one of late replies. Each reply is released once the script's
// position (what the replay's own log has written so far) reaches the one it
// waits for; a released reply goes to the next frame of its kind. Frames are
// answered one at a time in the order they came, as the device carries them
// out, and the pipe is first in, first out: a frame whose reply is not
// released holds the frames behind it until its bound (the time after which
// the program gives up on it) has passed; then it is overdue and the frames
// behind it may be answered, which makes its reply lost. A released late
// reply answers the oldest overdue frame a moment after its bound; when none
// is, it answers the frame that waits, after that frame's bound, if the
// program would take it for that frame's own reply (the script says), and
// otherwise it goes into the pipe at once, for whoever reads next to
// discard; with no frame at all it waits for the next one. A late reply
// that already waited in the pipe when its channel opened goes into the pipe
// once released, whatever waits. A reply released and passed over (the
// position went past it without its frame) is dropped.
//
// A reply goes into the pipe in pieces cut at its semicolons (the log joins
// pieces with ';'), each at most 64 bytes, and the piece that completes it
// carries its frame's id, as the model tags its replies. The observer is told
// of every frame, every reply given and every reply lost, as the model tells
// its own. Unplugged, the device loses what it owes and what waits in the
// pipe; handles opened before an unplug stay dead. A read cancelled while the
// newest frame without its reply is one marked stuck is not ended by its
// cancellation, only by its handle's close, as a driver may do: the program
// then gives the channel up and opens it again. Its replies come on the machine's clock, so
// the machine's time must run (not at time scale 0).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sim/SimAutoloader.h"
#include "sim/SimFile.h"

namespace zentrel::sim {

class SimMachine;

class ScriptedAutoloader final : public SimFileProvider {
 public:
  // The kind of a late reply's queue.
  static constexpr const char* kLate = "late";
  // The least time from a frame to its reply, and how long after a frame's
  // bound its late reply comes.
  static constexpr std::uint32_t kAnswerMs = 20;
  static constexpr std::uint32_t kLateAfterBoundMs = 200;

  // Whether the program, waiting for the reply to a frame of `kind` (the
  // first frame on its channel: `first`), takes `reply` for that reply.
  using TakenAsOwn = std::function<bool(const std::string& kind, bool first, const std::string& reply)>;

  // A reply for `times` frames of its kind in a row (a repeated line of the
  // log): the k-th is released once the position reaches after + k - 1.
  struct Reply {
    std::string text;  // as logged: its pieces joined with ';'
    std::uint64_t after = 0;
    std::uint32_t times = 1;
    std::uint32_t leastDelayMs = 0;  // of the first, from its frame (at least kAnswerMs)
    bool intoPipe = false;           // a late reply that waited in the pipe when its channel opened
  };

  // What the device did, for a replay's report.
  struct Counts {
    std::uint64_t frames = 0;
    std::uint64_t answered = 0;
    std::uint64_t lateGiven = 0;  // late replies, to an overdue frame or into the pipe
    std::uint64_t lost = 0;       // frames whose reply never came
    std::uint64_t dropped = 0;    // replies passed over
  };

  // `identity` as SimAutoloader's; `boundMs` the program's bound on the reply
  // to a frame of this letter.
  ScriptedAutoloader(SimMachine& machine, std::string identity,
                     std::function<std::uint32_t(char letter)> boundMs, TakenAsOwn takenAsOwn);
  ~ScriptedAutoloader() override;
  ScriptedAutoloader(const ScriptedAutoloader&) = delete;
  ScriptedAutoloader& operator=(const ScriptedAutoloader&) = delete;

  // Appends `reply` to the queue of `kind` (or kLate).
  void Queue(const std::string& kind, Reply reply);
  // The script's position moved on.
  void Advance(std::uint64_t position);
  // Not owned; set before the device is used.
  void SetObserver(SimAutoloader::Observer* observer);
  // The frames (by id, from 1 in the order they come) whose reply a read
  // waits for in vain, past its cancellation.
  void SetStuck(std::set<std::uint64_t> frames);
  void SetConnected(bool connected);

  Counts counts() const;
  // The kind of the oldest frame that waits for its reply ("C00"); empty
  // when none does.
  std::string Waiting() const;
  // The frames that went unanswered past their bound, oldest first, each
  // with the script's position when it was written.
  struct Unanswered {
    std::uint64_t frame;
    std::uint64_t position;
  };
  std::vector<Unanswered> unanswered() const;
  // The pieces a logged reply is given in.
  static std::vector<std::string> Pieces(const std::string& text);

  std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access, long& error) override;

 private:
  struct Core;
  class Pipe;
  const std::string identity_;
  std::shared_ptr<Core> core_;
};

}  // namespace zentrel::sim
