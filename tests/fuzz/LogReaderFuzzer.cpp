// zentrel-log over any file an operator may hand it.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "tools/LogPrinter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::ostringstream out;
  std::ostringstream err;
  zentrel::tools::PrintLog(std::string_view(reinterpret_cast<const char*>(data), size), out, err);
  return 0;
}
