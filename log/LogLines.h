// The lines of the log, oldest first, kept as the file's own bytes: one
// contiguous buffer holding every line followed by CR LF. A save writes that
// buffer as it is; dropping the oldest line only moves a start offset, and
// the space before it is reclaimed once it outgrows the lines still held.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace zentrel::eventlog {

class LogLines {
 public:
  // Lines read from a file's bytes (split at CR LF, lone CR and lone LF),
  // each counted as if it ended with CR LF.
  static LogLines FromFileBytes(std::string_view bytes);
  // The same for the last bytes of a file. Unless `bytes` begins the file,
  // everything up to its first line end and that line end are left out: its
  // first line may have begun before it.
  static LogLines FromFileTail(std::string_view bytes, bool beginsTheFile);

  bool Empty() const { return lengths_.empty(); }
  // The bytes the lines take in the file: each line's length plus 2.
  std::size_t ByteCount() const { return bytes_.size() - head_; }
  // What the file holds: every line followed by CR LF.
  std::string_view FileImage() const { return std::string_view(bytes_).substr(head_); }
  // The newest line, without its line end. Only when not Empty().
  std::string_view Newest() const;
  // The cost of the oldest line (length + 2). Only when not Empty().
  std::size_t OldestCost() const { return lengths_.front() + 2; }

  void Append(std::string_view line);
  void RemoveOldest();
  void RemoveNewest();
  // Puts the lines of `older` before these.
  void InsertOlder(const LogLines& older);
  void Clear();

 private:
  std::string bytes_;                // the file image from head_ on
  std::size_t head_ = 0;             // where the oldest line starts in bytes_
  std::deque<std::size_t> lengths_;  // line lengths without CR LF, oldest first
};

}  // namespace zentrel::eventlog
