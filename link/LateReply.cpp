#include "link/LateReply.h"

#include <string>
#include <string_view>

#include "link/PieceReader.h"
#include "link/ReplyLog.h"
#include "link/SendCommand.h"

namespace zentrel::link {
namespace {

LateReplyOutcome Drain(platform::Handle readHandle, std::uint64_t untilMs, std::string& discarded) {
  PieceReader reader(readHandle, untilMs);
  std::string_view piece;
  for (int pieces = 0; pieces < kMaxPiecesWithoutMarker; ++pieces) {
    switch (reader.Next(piece)) {
      case PieceRead::kTimedOut:
        return LateReplyOutcome::kLost;
      case PieceRead::kCancelled:
        return LateReplyOutcome::kCancelled;
      case PieceRead::kAbandoned:
        return LateReplyOutcome::kAbandoned;
      case PieceRead::kGaveUp:
        return LateReplyOutcome::kStillOwed;
      case PieceRead::kPiece:
        break;
    }
    JoinPiece(discarded, piece);
    if (piece.find("AT+") != std::string_view::npos) return LateReplyOutcome::kSettled;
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
