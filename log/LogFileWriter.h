// How the log's bytes reach "Zentrel.log".
//
// A whole save writes every byte to the temporary file, flushes it to the
// disk, and then puts that file in the place of the log in one written-
// through step: a crash or a power cut at any moment leaves the old log or
// the new one, never a mix (and at most the temporary file beside it, which
// the next start recovers or removes). Without the flush, a file system that
// journals only its names (NTFS, ext4 as a rule) may bring back the new name
// with none of its data after a power cut: an empty or zero-filled log.
//
// A tail save is for a change within the last line only (a repeat counted
// once more): it writes the bytes from the first changed one to the end of
// the file in place, in one write, into the file as it stands, once the
// file's last line has been read back and found as the log left it (another
// program may have rewritten the file at the same size). Nothing before
// that offset is ever written, so whatever part of the write reaches the disk
// before a crash, every earlier line stays as it was; only the last line can
// be left half old, half new, or cut short. It is not flushed: a power cut
// costs at most the newest count, and a poll's repeat does not wait for the
// disk.
#pragma once

#include <cstddef>
#include <string_view>

#include "log/LogFileSystem.h"

namespace zentrel::eventlog {

struct SaveResult {
  FileError error = FileError::kNone;
  const char* file = nullptr;  // the file the failed operation concerned
  bool Saved() const { return error == FileError::kNone; }
};

// Writes `image`, the whole file, through the temporary file. On failure the
// log is as it was and no temporary file is left.
SaveResult SaveWhole(LogFileSystem& files, std::string_view image);

// Writes `image` where the log holds `previousSize` bytes that equal its
// first `unchangedBytes` bytes and end with `previousLastLine` (its line end
// included), and `image` is no shorter than them. When the log no longer has
// that size or that last line (another program changed it) or the write
// fails, the image is saved whole instead.
SaveResult SaveTail(LogFileSystem& files, std::string_view image, std::size_t previousSize,
                    std::size_t unchangedBytes, std::string_view previousLastLine);

}  // namespace zentrel::eventlog
