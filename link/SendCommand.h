// One exchange with the autoloader: a command frame written in one piece,
// then a text reply read in pieces of at most 64 bytes and joined with ';'
// until a piece brings "AT+". Every complete reply is logged as
// "AT+<letter><parameter>: <reply>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/Frame.h"
#include "platform/Types.h"

namespace zentrel::link {

// The most one read brings.
inline constexpr std::uint32_t kPieceBytes = 64;
// Reads that fail or bring no bytes end the exchange at this count.
inline constexpr int kMaxFailedReads = 31;
// Pieces without "AT+" end the exchange at this count: a device that keeps
// sending must not hold the caller for ever.
inline constexpr int kMaxPiecesWithoutMarker = 256;

// How long the whole reply to a frame may take, on the machine's clock. A
// reply that has not ended by then ends the exchange without success.
//
// A status reply needs no mechanism: it comes within milliseconds, so a
// silent device fails a poll within two seconds. The frames that move the
// mechanism answer once it has finished: the slowest plausible load or lift
// (an arm that has to separate a stuck disc from the stack, retrying) takes
// about 20 s, so 45 s cannot be reached by a working mechanism. The init
// frame homes the arm and may first put away a disc it holds: about 30 s at
// the slowest, bounded at 60 s. A device that dies during a mechanism frame
// is noticed at these bounds; one that is unplugged at once (the removal
// closes the channel).
inline constexpr std::uint32_t kStatusReplyTimeoutMs = 2000;
inline constexpr std::uint32_t kMechanismReplyTimeoutMs = 45000;
inline constexpr std::uint32_t kInitReplyTimeoutMs = 60000;

// The bound on the reply to `frame`.
std::uint32_t ReplyTimeoutMs(const Frame& frame);

// Tests the piece just read: true when its text holds "AT+", and then logs
// the frame's letter and parameter with `reply`, the whole reply so far.
// False, with nothing logged, otherwise.
bool AcceptReply(const Frame& frame, std::string_view piece, const std::string& reply);

// The text of one piece, as it is joined into a reply: its bytes up to the
// first NUL, or all of them.
std::string_view PieceText(const char* bytes, std::uint32_t count);
// Joins a piece's text to a reply: while the reply is empty the piece becomes
// the reply, after that it is appended after a semicolon.
void JoinPiece(std::string& reply, std::string_view piece);

// How an exchange ended.
enum class SendOutcome {
  kComplete,    // a piece brought "AT+"
  kNotWritten,  // the frame could not be written (or the handles are invalid):
                // nothing is owed
  kNoReply,     // the frame was written but no complete reply came: the device may
                // still answer
  kAbandoned,   // a read was abandoned: the read handle is dead
};

// Writes `frame` to `writeHandle` and reads the reply from `readHandle` into
// `reply`, which is emptied whether or not the write succeeds. Complete when
// a piece brought "AT+". Otherwise the write failed, 31 reads failed or came
// back empty, 256 pieces came without "AT+", the reply did not end within
// ReplyTimeoutMs(frame) or a read was cancelled (the channel is being
// closed). `reply` keeps the pieces that arrived.
SendOutcome Send(platform::Handle readHandle, platform::Handle writeHandle, const Frame& frame,
                 std::string& reply);

// Send, true when complete.
bool SendCommand(platform::Handle readHandle, platform::Handle writeHandle, const Frame& frame,
                 std::string& reply);

}  // namespace zentrel::link
