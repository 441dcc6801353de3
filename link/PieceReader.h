// Reads a reply's pieces until a deadline on the machine's clock. Reads
// that fail or bring no bytes are passed over and counted; at
// kMaxFailedReads the reader gives up.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "link/SendCommand.h"
#include "platform/Types.h"

namespace zentrel::link {

// How a call of PieceReader::Next ended.
enum class PieceRead {
  kPiece,      // a piece with at least one byte came
  kTimedOut,   // the deadline passed
  kCancelled,  // the read was cancelled (the channel is being closed)
  kAbandoned,  // the read was abandoned: the handle is dead
  kGaveUp,     // kMaxFailedReads reads failed or came back empty
};

class PieceReader {
 public:
  PieceReader(platform::Handle readHandle, std::uint64_t deadlineMs);

  // Reads the next piece; on kPiece, `piece` holds its text (PieceText),
  // valid until the next call.
  PieceRead Next(std::string_view& piece);

 private:
  platform::Handle readHandle_;
  std::uint64_t deadlineMs_;
  int failedReads_ = 0;
  std::array<char, kPieceBytes> buffer_{};
};

}  // namespace zentrel::link
