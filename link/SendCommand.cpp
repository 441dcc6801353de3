#include "link/SendCommand.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "log/EventLog.h"
#include "log/LogFormat.h"
#include "platform/Machine.h"

namespace zentrel::link {
namespace {

// A logged reply line is "AT+C00: " and the reply; with the largest repeat
// suffix (" ==> 2147483647 times") it must still fit a log line whole, so a
// long reply is cut rather than the log cutting the line.
constexpr std::size_t kLogLinePrefixChars = 8;
constexpr std::size_t kLargestRepeatSuffixChars = 21;
constexpr std::size_t kLoggedReplyMaxChars =
    eventlog::kMaxMessageLength - kLargestRepeatSuffixChars - kLogLinePrefixChars;

// A piece's text: its bytes up to the first NUL, or all of them.
std::string_view PieceText(const char* bytes, std::uint32_t count) {
  const char* end = std::find(bytes, bytes + count, '\0');
  return {bytes, static_cast<std::size_t>(end - bytes)};
}

// While the reply is empty the piece becomes the reply ("%s"), so an empty
// first piece leaves no trace; after that each piece is appended after a
// semicolon (";%s"), an empty one as a lone semicolon.
void JoinPiece(std::string& reply, std::string_view piece) {
  if (!reply.empty()) reply += ';';
  reply += piece;
}

}  // namespace

std::uint32_t ReadTimeoutMs(const Frame& frame) {
  return frame == CmdStatus ? kStatusReadTimeoutMs : kMechanismReadTimeoutMs;
}

bool AcceptReply(const Frame& frame, std::string_view piece, const std::string& reply) {
  if (piece.find("AT+") == std::string_view::npos) return false;
  const int shown = static_cast<int>(std::min(reply.size(), kLoggedReplyMaxChars));
  WriteLog("AT+%c%02X: %.*s", static_cast<char>(frame[kFrameLetter]),
           static_cast<unsigned>(frame[kFrameParameter]), shown, reply.data());
  return true;
}

bool SendCommand(platform::Handle readHandle, platform::Handle writeHandle, const Frame& frame,
                 std::string& reply) {
  platform::Machine& machine = platform::machine();
  // The two handles are valid together; an invalid pair (a channel closed by
  // removal) fails like a failed write.
  const bool channelOpen = readHandle != platform::kInvalidHandle && writeHandle != platform::kInvalidHandle;
  std::uint32_t written = 0;
  const bool wrote = channelOpen && machine.WriteFile(writeHandle, frame.data(),
                                                      static_cast<std::uint32_t>(frame.size()), written);
  reply.clear();
  if (!wrote) return false;

  const std::uint32_t timeoutMs = ReadTimeoutMs(frame);
  int failedReads = 0;
  int piecesWithoutMarker = 0;
  while (failedReads < kMaxFailedReads) {
    std::array<char, kPieceBytes> buffer{};
    std::uint32_t bytesRead = 0;
    switch (machine.ReadFile(readHandle, buffer.data(), kPieceBytes, bytesRead, timeoutMs)) {
      case platform::ReadResult::kTimedOut:
      case platform::ReadResult::kCancelled:
      case platform::ReadResult::kAbandoned:
        return false;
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
    JoinPiece(reply, piece);
    if (AcceptReply(frame, piece, reply)) return true;
    if (++piecesWithoutMarker == kMaxPiecesWithoutMarker) return false;
  }
  return false;
}

}  // namespace zentrel::link
