// The proof a new channel owes before its first frame. A channel opened at
// start, after a replug or on a dead channel knows nothing of what the device
// still owes from before it opened: a reply to a frame of the previous run
// (or of the handles before a replug) may still come, late, and would be
// taken for the reply to the new channel's first frame. The device answers
// its frames one at a time, in order, one reply each, and only the status
// reply holds a status body ("OK", then "{" and "}"); so the channel sends a
// status frame and waits for that body: every complete reply before it
// answers an older frame. Replies queued behind an old mechanism reply may
// follow it (status frames go out at once while a mechanism reply is owed),
// so it then reads on until the pipe has been quiet for a status bound.
//
// In order:
//   1. what already waits in the pipe is discarded;
//   2. the status frame is written;
//   3. pieces are read until a complete reply holds a status body, logged
//      as the status frame's reply ("AT+C00: ..."); each complete reply
//      before it is logged as "Late reply discarded: ...";
//   4. reading goes on until the pipe has been quiet for a status bound,
//      every complete reply discarded the same way.
// The proof's deadline is the channel's open time, plus the init frame's
// bound, plus a status bound: every frame owed from before was written
// before the open, so once the deadline has passed no old work remains, and
// the channel counts as in step whatever came. No tray moves and no other
// frame goes out on the channel until the proof has ended.
//
// A plain value: the channel keeps it with its turn.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Types.h"

namespace zentrel::link {

class ChannelBarrier {
 public:
  // How one stretch of the proof ended.
  enum class Outcome {
    kInStep,     // the proof has ended (by a status body, or by its deadline)
    kPending,    // the stretch's own end came first: the proof goes on later
    kFailed,     // the frame could not be written, reads failed or were
                 // cancelled, or pieces kept coming without a reply's end
    kAbandoned,  // a read was abandoned: the read handle is dead
  };

  // The channel was opened at `openedAtMs`: the proof is owed.
  void Owe(std::uint64_t openedAtMs);
  bool Owed() const { return phase_ != Phase::kInStep; }
  // Whether it ended by a status body (the channel is then known to be in
  // step) rather than by its deadline (a reply may still come late).
  bool ProvedByReply() const { return provedByReply_; }

  // Carries the proof on over the channel's two handles until it ends, or
  // until `stretchUntilMs` on the machine's clock (kPending). Bounded by the
  // deadline, and in pieces as an exchange is. `mayWrite` is the last look
  // before the status frame goes out (the quit may have barred the channel
  // meanwhile): false fails the stretch without writing.
  Outcome Continue(platform::Handle readHandle, platform::Handle writeHandle, std::uint64_t stretchUntilMs,
                   const std::function<bool()>& mayWrite);

 private:
  enum class Phase { kInStep, kDiscardWaiting, kAwaitStatus, kAwaitQuiet };

  // How one read of the proof ended.
  enum class Read {
    kPiece,      // a piece came
    kNothing,    // the read's time ran out
    kGaveUp,     // reads failed or came back empty
    kFailed,     // the read was cancelled, or pieces kept coming without a reply's end
    kAbandoned,  // the read handle is dead
  };
  Read ReadOn(platform::Handle readHandle, std::uint64_t untilMs);
  void EndProof();

  Phase phase_ = Phase::kInStep;
  std::uint64_t deadlineMs_ = 0;
  std::uint64_t quietUntilMs_ = 0;  // kAwaitQuiet: the pipe has been quiet enough then
  std::string reply_;               // the pieces of the reply being read
  int piecesWithoutMarker_ = 0;
  bool provedByReply_ = false;
};

}  // namespace zentrel::link
