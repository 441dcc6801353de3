/*
 * Keeps a byte buffer and a queue of line lengths in step: every change to one is matched in the
 * other, since line positions are found from the lengths alone. Loading goes through the same
 * Append as new lines, so foreign line ends become CR LF.
 */
#include "log/LogLines.h"

#include "log/LogFormat.h"

namespace zentrel::eventlog {
namespace {
constexpr std::string_view kLineEnd = "\r\n";
}  // namespace

LogLines LogLines::FromFileBytes(std::string_view bytes) {
  LogLines lines;
  lines.bytes_.reserve(bytes.size() + bytes.size() / 16);
  for (std::string_view line : SplitLines(bytes)) lines.Append(line);
  return lines;
}

LogLines LogLines::FromFileTail(std::string_view bytes, bool beginsTheFile) {
  if (!beginsTheFile) {
    // A cut between CR and LF leaves LF as the first byte: only that byte goes, and the next line
    // is kept whole.
    const std::size_t end = bytes.find_first_of("\r\n");
    if (end == std::string_view::npos) return {};
    const bool crLf = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n';
    bytes.remove_prefix(end + (crLf ? 2 : 1));
  }
  return FromFileBytes(bytes);
}

std::string_view LogLines::Newest() const {
  const std::size_t length = lengths_.back();
  return std::string_view(bytes_).substr(bytes_.size() - length - kLineEnd.size(), length);
}

void LogLines::Append(std::string_view line) {
  bytes_.append(line);
  bytes_.append(kLineEnd);
  lengths_.push_back(line.size());
}

void LogLines::RemoveOldest() {
  // With three 10-character lines (36 bytes), the first removal gives head_ 12 against 24 kept;
  // the second gives 24 against 12, so the buffer is compacted.
  head_ += OldestCost();
  lengths_.pop_front();
  // Reclaim the dropped bytes once they outnumber the kept ones: each byte is
  // then moved at most once for every byte dropped before it.
  if (head_ > bytes_.size() - head_) {
    bytes_.erase(0, head_);
    head_ = 0;
  }
}

void LogLines::RemoveNewest() {
  bytes_.resize(bytes_.size() - lengths_.back() - kLineEnd.size());
  lengths_.pop_back();
}

void LogLines::InsertOlder(const LogLines& older) {
  std::string merged;
  merged.reserve(older.ByteCount() + ByteCount());
  merged.append(older.FileImage()).append(FileImage());
  bytes_ = std::move(merged);
  head_ = 0;
  lengths_.insert(lengths_.begin(), older.lengths_.begin(), older.lengths_.end());
}

void LogLines::Clear() {
  bytes_.clear();
  head_ = 0;
  lengths_.clear();
}

}  // namespace zentrel::eventlog
