/*
 * Gives each read only the time left until one shared deadline, so a reply that trickles in cannot
 * stretch the exchange. Failed reads add up across calls of Next, as a good piece does not reset
 * their count.
 */
#include "link/PieceReader.h"

#include <algorithm>

#include "platform/Machine.h"

namespace zentrel::link {

PieceReader::PieceReader(platform::Handle readHandle, std::uint64_t deadlineMs)
    : readHandle_(readHandle), deadlineMs_(deadlineMs) {}

PieceRead PieceReader::Next(std::string_view& piece) {
  platform::Machine& machine = platform::machine();
  while (failedReads_ < kMaxFailedReads) {
    // With a deadline of 5000, a read begun at 4200 may take 800 ms; at 5100 it gets 0, where a
    // plain unsigned subtraction would wrap.
    const std::uint64_t now = machine.TickCountMs();
    // All bits set would mean no time-out at all (INFINITE).
    const auto timeoutMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        deadlineMs_ > now ? deadlineMs_ - now : 0, platform::Machine::kInfiniteTimeoutMs - 1));
    buffer_.fill(0);
    std::uint32_t bytesRead = 0;
    switch (machine.ReadFile(readHandle_, buffer_.data(), kPieceBytes, bytesRead, timeoutMs)) {
      case platform::ReadResult::kTimedOut:
        return PieceRead::kTimedOut;
      case platform::ReadResult::kCancelled:
        return PieceRead::kCancelled;
      case platform::ReadResult::kAbandoned:
        return PieceRead::kAbandoned;
      case platform::ReadResult::kFailed:
        ++failedReads_;
        continue;
      case platform::ReadResult::kOk:
        break;
    }
    if (bytesRead == 0) {
      ++failedReads_;
      continue;
    }
    // A piece whose first byte is NUL gives an empty text here, yet counts as a piece.
    piece = PieceText(buffer_.data(), std::min(bytesRead, kPieceBytes));
    return PieceRead::kPiece;
  }
  return PieceRead::kGaveUp;
}

}  // namespace zentrel::link
