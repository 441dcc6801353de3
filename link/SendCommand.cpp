/*
 * Send drives the exchange: it writes the frame, takes pieces from PieceReader, grows the reply
 * through JoinPiece and lets AcceptReply decide whether the newest piece ends it. A status reply
 * that turns up while another frame waits for its answer is logged and dropped on the way, so it
 * cannot pass for that answer. SendCommand reduces the outcome to success or failure.
 */
#include "link/SendCommand.h"

#include <algorithm>
#include <string_view>

#include "link/LateReply.h"
#include "link/PieceReader.h"
#include "link/ReplyLog.h"
#include "link/StatusReply.h"
#include "platform/Machine.h"

namespace zentrel::link {

std::uint32_t ReplyTimeoutMs(const Frame& frame) {
  if (frame == CmdStatus) return kStatusReplyTimeoutMs;
  if (frame == CmdInit) return kInitReplyTimeoutMs;
  return kMechanismReplyTimeoutMs;
}

std::string_view PieceText(const char* bytes, std::uint32_t count) {
  // Without a NUL, find returns the end and the whole piece counts. The view points into the
  // caller's buffer and lives no longer than it.
  const char* end = std::find(bytes, bytes + count, '\0');
  return {bytes, static_cast<std::size_t>(end - bytes)};
}

// An empty first piece leaves no trace; a later empty piece adds a lone
// semicolon.
void JoinPiece(std::string& reply, std::string_view piece) {
  if (!reply.empty()) reply += ';';
  reply += piece;
}

bool AcceptReply(const Frame& frame, std::string_view piece, const std::string& reply) {
  // Only the newest piece is searched, so a marker split across two pieces does not end the reply.
  if (piece.find("AT+") == std::string_view::npos) return false;
  // "AT+%c%02X" of the frame's letter and parameter.
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Parameter 0x14 with letter 'S' gives "AT+S14": the high four bits pick '1', the low four '4'.
  const std::uint8_t parameter = frame[kFrameParameter];
  const char prefix[] = {
      'A', 'T', '+', static_cast<char>(frame[kFrameLetter]), kHex[parameter >> 4], kHex[parameter & 0xF],
      '\0'};
  LogReply(prefix, reply);
  return true;
}

SendOutcome Send(platform::Handle readHandle, platform::Handle writeHandle, const Frame& frame,
                 std::string& reply) {
  platform::Machine& machine = platform::machine();
  // The two handles are valid together; an invalid pair (a channel closed by
  // removal) fails like a failed write.
  const bool channelOpen = readHandle != platform::kInvalidHandle && writeHandle != platform::kInvalidHandle;
  std::uint32_t written = 0;
  const bool wrote = channelOpen && machine.WriteFile(writeHandle, frame.data(),
                                                      static_cast<std::uint32_t>(frame.size()), written);
  reply.clear();
  if (!wrote) return SendOutcome::kNotWritten;

  // The bound is on the whole reply, however it comes in pieces.
  PieceReader reader(readHandle, machine.TickCountMs() + ReplyTimeoutMs(frame));
  std::string_view piece;
  // A dropped late reply restarts neither this count nor the reader's deadline.
  for (int pieces = 0; pieces < kMaxPiecesWithoutMarker; ++pieces) {
    switch (reader.Next(piece)) {
      case PieceRead::kTimedOut:
      case PieceRead::kCancelled:
      case PieceRead::kGaveUp:
        return SendOutcome::kNoReply;
      case PieceRead::kAbandoned:
        return SendOutcome::kAbandoned;
      case PieceRead::kPiece:
        break;
    }
    JoinPiece(reply, piece);
    // The marker is sought in the piece but the braces in the joined reply, since the body may
    // have come in earlier pieces. This must run before AcceptReply, which would accept the same
    // marker as success.
    if (!(frame == CmdStatus) && piece.find("AT+") != std::string_view::npos && HoldsStatusBody(reply)) {
      LogReply(kLateReplyLabel, reply);
      reply.clear();
      continue;
    }
    if (AcceptReply(frame, piece, reply)) return SendOutcome::kComplete;
  }
  return SendOutcome::kNoReply;
}

bool SendCommand(platform::Handle readHandle, platform::Handle writeHandle, const Frame& frame,
                 std::string& reply) {
  return Send(readHandle, writeHandle, frame, reply) == SendOutcome::kComplete;
}

}  // namespace zentrel::link
