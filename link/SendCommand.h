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
// Every read is bounded. A status reply comes at once, so a silent device
// fails a poll within two seconds; the frames that move the mechanism answer
// only once the disc has moved, which takes a few seconds.
inline constexpr std::uint32_t kStatusReadTimeoutMs = 2000;
inline constexpr std::uint32_t kMechanismReadTimeoutMs = 10000;

// The time-out of each read of an exchange that sent `frame`.
std::uint32_t ReadTimeoutMs(const Frame& frame);

// Tests the piece just read: true when its text holds "AT+", and then logs
// the frame's letter and parameter with `reply`, the whole reply so far.
// False, with nothing logged, otherwise.
bool AcceptReply(const Frame& frame, std::string_view piece, const std::string& reply);

// Writes `frame` to `writeHandle` and reads the reply from `readHandle` into
// `reply`, which is emptied whether or not the write succeeds. True when a
// piece brought "AT+"; false when the write failed, 31 reads failed or came
// back empty, 256 pieces came without "AT+", or a read timed out or was
// cancelled (the channel is being closed). `reply` keeps the pieces that
// arrived.
bool SendCommand(platform::Handle readHandle, platform::Handle writeHandle, const Frame& frame,
                 std::string& reply);

}  // namespace zentrel::link
