// Replies the device still owes. The device answers when its mechanism is
// done, not when the reader still waits, and it answers frames one at a time
// in the order they came: after an exchange that wrote its frame but got no
// complete reply, that reply may still come and sit in the pipe, ahead of the
// replies to later frames. A reply cannot tell which frame it answers (a
// mechanism reply may hold "OK", a status reply is "AT+O" at its end), so the
// channel counts: every frame written is owed one reply, and every complete
// reply read settles the oldest one owed.
//
// A status frame goes out at once whatever is owed, and takes whatever
// completes it: a reply that is no status reply counts no sensor. A frame
// that moves the mechanism goes out only once nothing is owed and nothing
// waits in the pipe (SettleOwedReplies), so it is completed by its own reply
// alone. Once a reply was counted as lost (or a new channel's proof of step
// ended by its deadline), frames may be answered one behind, so "nothing
// waits" then means a pipe quiet for a status bound, and a status frame too
// waits for it once. A reply is owed until it comes or its frame's bound has passed; the
// bounds are sized above any real mechanism, so after one the device counts
// as silent for that reply. A status reply queued behind an older owed reply
// is owed for one status bound after that older one settled.
#pragma once

#include <cstdint>

#include "link/Frame.h"
#include "platform/Types.h"

namespace zentrel::link {

// The text of a discarded reply is logged after this label.
inline constexpr const char* kLateReplyLabel = "Late reply discarded";

// The count of owed replies and the deadline of the oldest, on the machine's
// clock. A plain value: the channel keeps it under its lock.
class OwedReplies {
 public:
  // Counts as lost every reply whose deadline has passed by `nowMs`.
  void Expire(std::uint64_t nowMs);
  // `frame` was written at `nowMs`: its reply is owed.
  void Written(const Frame& frame, std::uint64_t nowMs);
  // A complete reply came at `nowMs`: the oldest owed reply is settled.
  void Came(std::uint64_t nowMs);

  bool Any() const { return count_ > 0; }
  // A reply counted as lost may still come: until the pipe has been quiet
  // for a status bound, a reply that comes cannot be told from a late one.
  bool MayBeOutOfStep() const { return mayBeOutOfStep_; }
  void Quiet() { mayBeOutOfStep_ = false; }
  // The oldest owed reply answers a frame that moves the mechanism.
  bool MechanismOwed() const { return count_ > 0 && mechanismFirst_; }
  std::uint64_t OldestUntilMs() const { return untilMs_; }

 private:
  int count_ = 0;
  bool mechanismFirst_ = false;
  bool mayBeOutOfStep_ = true;
  std::uint64_t untilMs_ = 0;
};

// How settling before a frame ended.
enum class SettleOutcome {
  kSettled,    // nothing is owed and nothing waits: a frame may go out
  kStillOwed,  // reads failed, or pieces kept coming without a reply's end: send nothing yet
  kCancelled,  // a read was cancelled: the channel is being closed
  kAbandoned,  // a read was abandoned: the read handle is dead
};

// What settling waits for: every owed reply, or only an owed mechanism reply
// (a tray request need not wait for status replies).
enum class SettleScope { kEverything, kMechanism };

// Reads from `readHandle` and discards what arrives until, within `scope`,
// nothing is owed any more (each owed reply waited for until its deadline)
// and, for kEverything, nothing more waits in the pipe (one read that finds
// nothing). Bounded by the deadlines and in pieces (as an exchange is). Each
// discarded reply, its pieces joined, is logged as "Late reply discarded:
// <text>".
SettleOutcome SettleOwedReplies(platform::Handle readHandle, OwedReplies& owed, SettleScope scope);

}  // namespace zentrel::link
