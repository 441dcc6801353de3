// A reply that comes after its exchange gave up. The device answers when its
// mechanism is done, not when the reader still waits: after an exchange that
// wrote its frame but got no complete reply, that reply may still come and
// sit in the pipe. Read by the next exchange, it would be taken as the reply
// to another frame (every well-formed status reply holds "AT+O", the mark of
// a load or lift carried out). So the channel owes one reply after such an
// exchange, and the next exchange first discards it.
#pragma once

#include <cstdint>

#include "platform/Types.h"

namespace zentrel::link {

// The text of a discarded late reply is logged after this label.
inline constexpr const char* kLateReplyLabel = "Late reply discarded";

enum class LateReplyOutcome {
  kSettled,    // the owed reply came and was discarded
  kLost,       // it did not come by its deadline: it is taken as lost
  kStillOwed,  // reads failed, or pieces kept coming without the reply's end: send nothing yet
  kCancelled,  // a read was cancelled: the channel is being closed
  kAbandoned,  // a read was abandoned: the read handle is dead
};

// Reads from `readHandle` and discards what arrives until a piece brings
// "AT+" (the end of the owed reply) or the machine's clock reaches
// `untilMs`; at least one read is made, so a reply already waiting is always
// found. Bounded in time (`untilMs`) and in pieces (as an exchange is). The
// discarded pieces, joined as a reply is, are logged in one line
// "Late reply discarded: <text>"; nothing is logged when nothing came.
LateReplyOutcome DiscardLateReply(platform::Handle readHandle, std::uint64_t untilMs);

}  // namespace zentrel::link
