// The autoloader's status reply as the link reads it: any bytes the device
// may send.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "link/StatusReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  if (auto parsed = zentrel::link::ParseStatusReply(reply)) {
    // A reply taken as well-formed is long enough to hold its sensors.
    if (reply.size() < 14) __builtin_trap();
  }
  return 0;
}
