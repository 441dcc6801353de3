#include "link/ChannelBarrier.h"

#include <algorithm>
#include <string_view>

#include "link/Frame.h"
#include "link/LateReply.h"
#include "link/PieceReader.h"
#include "link/ReplyLog.h"
#include "link/SendCommand.h"
#include "link/StatusReply.h"
#include "platform/Machine.h"

namespace zentrel::link {
namespace {

bool WriteStatusFrame(platform::Handle writeHandle) {
  std::uint32_t written = 0;
  return platform::machine().WriteFile(writeHandle, CmdStatus.data(),
                                       static_cast<std::uint32_t>(CmdStatus.size()), written);
}

}  // namespace

void ChannelBarrier::Owe(std::uint64_t openedAtMs) {
  phase_ = Phase::kDiscardWaiting;
  deadlineMs_ = openedAtMs + kInitReplyTimeoutMs + kStatusReplyTimeoutMs;
  quietUntilMs_ = 0;
  reply_.clear();
  provedByReply_ = false;
}

void ChannelBarrier::EndProof() {
  if (!reply_.empty()) LogReply(kLateReplyLabel, reply_);
  reply_.clear();
  phase_ = Phase::kInStep;
}

// Reads one piece until `untilMs`; a complete reply is the status frame's
// own when it holds a status body while the proof waits for one, and
// otherwise an older frame's, discarded.
ChannelBarrier::Read ChannelBarrier::ReadOn(platform::Handle readHandle, std::uint64_t untilMs) {
  PieceReader reader(readHandle, untilMs);
  std::string_view piece;
  switch (reader.Next(piece)) {
    case PieceRead::kPiece:
      break;
    case PieceRead::kTimedOut:
      return Read::kNothing;
    case PieceRead::kAbandoned:
      return Read::kAbandoned;
    case PieceRead::kCancelled:
      return Read::kFailed;
    case PieceRead::kGaveUp:
      return Read::kGaveUp;
  }
  JoinPiece(reply_, piece);
  if (piece.find("AT+") == std::string_view::npos) {
    return ++piecesWithoutMarker_ < kMaxPiecesWithoutMarker ? Read::kPiece : Read::kFailed;
  }
  piecesWithoutMarker_ = 0;
  if (phase_ == Phase::kAwaitStatus && HoldsStatusBody(reply_)) {
    AcceptReply(CmdStatus, piece, reply_);
    provedByReply_ = true;
    phase_ = Phase::kAwaitQuiet;
  } else {
    LogReply(kLateReplyLabel, reply_);
  }
  if (phase_ == Phase::kAwaitQuiet) quietUntilMs_ = platform::machine().TickCountMs() + kStatusReplyTimeoutMs;
  reply_.clear();
  return Read::kPiece;
}

ChannelBarrier::Outcome ChannelBarrier::Continue(platform::Handle readHandle, platform::Handle writeHandle,
                                                 std::uint64_t stretchUntilMs,
                                                 const std::function<bool()>& mayWrite) {
  platform::Machine& machine = platform::machine();
  piecesWithoutMarker_ = 0;
  while (phase_ != Phase::kInStep) {
    const std::uint64_t nowMs = machine.TickCountMs();
    if (nowMs >= deadlineMs_ || (phase_ == Phase::kAwaitQuiet && nowMs >= quietUntilMs_)) {
      EndProof();
      break;
    }
    if (nowMs >= stretchUntilMs) return Outcome::kPending;
    if (phase_ == Phase::kDiscardWaiting) {
      // What waits is taken at once; a read that finds nothing (or reads
      // that fail) ends the discarding, and the status frame goes out.
      const Read read = ReadOn(readHandle, nowMs);
      if (read == Read::kPiece) continue;
      if (read == Read::kAbandoned) return Outcome::kAbandoned;
      if (read == Read::kFailed) return Outcome::kFailed;
      if (!mayWrite() || !WriteStatusFrame(writeHandle)) return Outcome::kFailed;
      phase_ = Phase::kAwaitStatus;
      continue;
    }
    // One stretch of reading: a status bound at a time, never past the
    // deadline, the caller's stretch or the end of the quiet wait.
    std::uint64_t untilMs = std::min({deadlineMs_, stretchUntilMs, nowMs + kStatusReplyTimeoutMs});
    if (phase_ == Phase::kAwaitQuiet) untilMs = std::min(untilMs, quietUntilMs_);
    switch (ReadOn(readHandle, untilMs)) {
      case Read::kPiece:
      case Read::kNothing:
        break;
      case Read::kAbandoned:
        return Outcome::kAbandoned;
      case Read::kFailed:
      case Read::kGaveUp:
        return Outcome::kFailed;
    }
  }
  return Outcome::kInStep;
}

}  // namespace zentrel::link
