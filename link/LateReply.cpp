#include "link/LateReply.h"

#include <string>
#include <string_view>

#include "link/PieceReader.h"
#include "link/ReplyLog.h"
#include "link/SendCommand.h"
#include "platform/Machine.h"

namespace zentrel::link {

void OwedReplies::Expire(std::uint64_t nowMs) {
  while (count_ > 0 && nowMs >= untilMs_) {
    --count_;
    mechanismFirst_ = false;
    mayBeOutOfStep_ = true;
    // The next one owed answers a status frame that came behind the lost
    // reply: it is owed for one status bound after that one's deadline.
    untilMs_ += kStatusReplyTimeoutMs;
  }
}

void OwedReplies::Written(const Frame& frame, std::uint64_t nowMs) {
  Expire(nowMs);
  if (count_ == 0) {
    mechanismFirst_ = !(frame == CmdStatus);
    untilMs_ = nowMs + ReplyTimeoutMs(frame);
  }
  ++count_;
}

void OwedReplies::Came(std::uint64_t nowMs) {
  if (count_ == 0) return;
  --count_;
  mechanismFirst_ = false;
  // Only status frames go out while a reply is owed, and the device answers
  // them at once once it is free.
  untilMs_ = nowMs + kStatusReplyTimeoutMs;
}

SettleOutcome SettleOwedReplies(platform::Handle readHandle, OwedReplies& owed, SettleScope scope) {
  platform::Machine& machine = platform::machine();
  std::string discarded;
  SettleOutcome outcome = SettleOutcome::kStillOwed;
  for (int pieces = 0; pieces < kMaxPiecesWithoutMarker;) {
    const std::uint64_t nowMs = machine.TickCountMs();
    owed.Expire(nowMs);
    const bool waitForOwed = scope == SettleScope::kEverything ? owed.Any() : owed.MechanismOwed();
    if (!waitForOwed && scope == SettleScope::kMechanism) {
      outcome = SettleOutcome::kSettled;
      break;
    }
    // Nothing owed: one read takes what already waits, or what comes within a
    // status bound while replies may be one behind their frames.
    const std::uint64_t quietUntilMs = owed.MayBeOutOfStep() ? nowMs + kStatusReplyTimeoutMs : nowMs;
    PieceReader reader(readHandle, waitForOwed ? owed.OldestUntilMs() : quietUntilMs);
    std::string_view piece;
    const PieceRead read = reader.Next(piece);
    // Nothing owed and nothing to read (the read timed out, or reads fail):
    // nothing waits.
    if (!waitForOwed && (read == PieceRead::kTimedOut || read == PieceRead::kGaveUp)) {
      if (read == PieceRead::kTimedOut) owed.Quiet();
      outcome = SettleOutcome::kSettled;
      break;
    }
    if (read == PieceRead::kTimedOut) continue;  // the next turn counts the owed reply as lost
    if (read != PieceRead::kPiece) {
      outcome = read == PieceRead::kCancelled   ? SettleOutcome::kCancelled
                : read == PieceRead::kAbandoned ? SettleOutcome::kAbandoned
                                                : SettleOutcome::kStillOwed;
      break;
    }
    ++pieces;
    JoinPiece(discarded, piece);
    if (piece.find("AT+") != std::string_view::npos) {
      LogReply(kLateReplyLabel, discarded);
      discarded.clear();
      owed.Came(machine.TickCountMs());
    }
  }
  if (!discarded.empty()) LogReply(kLateReplyLabel, discarded);
  return outcome;
}

}  // namespace zentrel::link
