#include "log/LogFileWriter.h"

#include "log/EventLog.h"

namespace zentrel::eventlog {

SaveResult SaveWhole(LogFileSystem& files, std::string_view image) {
  SaveResult result{files.WriteWhole(kLogTempFileName, image), kLogTempFileName};
  if (result.Saved()) result = {files.Flush(kLogTempFileName), kLogTempFileName};
  if (result.Saved()) result = {files.Replace(kLogTempFileName, kLogFileName), kLogFileName};
  // A failed write or replace leaves the log as it was: the temporary file
  // holds nothing that is not still in memory.
  if (!result.Saved()) files.Remove(kLogTempFileName);
  return result;
}

SaveResult SaveTail(LogFileSystem& files, std::string_view image, std::size_t previousSize,
                    std::size_t unchangedBytes, std::string_view previousLastLine) {
  if (unchangedBytes <= previousSize && image.size() >= previousSize &&
      files.WriteTail(kLogFileName, previousSize, previousLastLine, unchangedBytes,
                      image.substr(unchangedBytes)) == FileError::kNone) {
    return {};
  }
  // The tail may be partly written: the whole save puts every byte right.
  return SaveWhole(files, image);
}

}  // namespace zentrel::eventlog
