#include "link/LateReply.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "link/ReplyLog.h"
#include "link/SendCommand.h"
#include "platform/Machine.h"

namespace zentrel::link {
namespace {

LateReplyOutcome Drain(platform::Handle readHandle, std::uint64_t untilMs, std::string& discarded) {
  platform::Machine& machine = platform::machine();
  int failedReads = 0;
  int pieces = 0;
  while (failedReads < kMaxFailedReads) {
    const std::uint64_t now = machine.TickCountMs();
    const auto timeoutMs = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        untilMs > now ? untilMs - now : 0, std::numeric_limits<std::uint32_t>::max()));
    std::array<char, kPieceBytes> buffer{};
    std::uint32_t bytesRead = 0;
    switch (machine.ReadFile(readHandle, buffer.data(), kPieceBytes, bytesRead, timeoutMs)) {
      case platform::ReadResult::kTimedOut:
        return LateReplyOutcome::kLost;
      case platform::ReadResult::kCancelled:
        return LateReplyOutcome::kCancelled;
      case platform::ReadResult::kAbandoned:
        return LateReplyOutcome::kAbandoned;
      case platform::ReadResult::kFailed:
        ++failedReads;
        continue;
      case platform::ReadResult::kOk:
        break;
    }
    if (bytesRead == 0) {
      ++failedReads;
      continue;
    }
    const std::string_view piece = PieceText(buffer.data(), std::min(bytesRead, kPieceBytes));
    JoinPiece(discarded, piece);
    if (piece.find("AT+") != std::string_view::npos) return LateReplyOutcome::kSettled;
    if (++pieces == kMaxPiecesWithoutMarker) return LateReplyOutcome::kStillOwed;
  }
  return LateReplyOutcome::kStillOwed;
}

}  // namespace

LateReplyOutcome DiscardLateReply(platform::Handle readHandle, std::uint64_t untilMs) {
  std::string discarded;
  const LateReplyOutcome outcome = Drain(readHandle, untilMs, discarded);
  if (!discarded.empty()) LogReply(kLateReplyLabel, discarded);
  return outcome;
}

}  // namespace zentrel::link
