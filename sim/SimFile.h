// What a simulated device file is: the object behind a handle from
// CreateFile on the simulated machine (an autoloader pipe, a drive volume, a
// USB hub). Closing the handle only drops the handle table's reference: like
// Windows, it does not end a read that is blocked on the file; only Cancel or
// the read's own time-out does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Machine.h"

namespace zentrel::sim {

class SimFile {
 public:
  virtual ~SimFile() = default;
  virtual bool Write(const void* /*data*/, std::uint32_t /*size*/, std::uint32_t& bytesWritten) {
    bytesWritten = 0;
    return false;
  }
  // `timeoutMs` is already scaled to the machine's clock.
  virtual platform::ReadResult Read(void* /*buffer*/, std::uint32_t /*size*/, std::uint32_t& bytesRead,
                                    std::uint32_t /*timeoutMs*/) {
    bytesRead = 0;
    return platform::ReadResult::kFailed;
  }
  // Ends every read pending on this file with kCancelled.
  virtual void Cancel() {}
  virtual bool IoControl(std::uint32_t /*code*/, void* /*buffer*/, std::uint32_t /*inSize*/,
                         std::uint32_t /*outSize*/, std::uint32_t& bytesReturned) {
    bytesReturned = 0;
    return false;
  }
};

// A part of the simulated machine that owns device paths. CreateFile asks
// each provider in turn; the first that knows the path opens it.
class SimFileProvider {
 public:
  virtual ~SimFileProvider() = default;
  // Null when the path is not this provider's, or the device cannot be opened
  // (unplugged, access not allowed).
  virtual std::shared_ptr<SimFile> Open(const std::string& path, std::uint32_t access) = 0;
};

}  // namespace zentrel::sim
