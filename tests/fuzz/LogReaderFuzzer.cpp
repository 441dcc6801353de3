// zentrel-log over any file an operator may hand it: printed, summarised and
// made into a page.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "tools/LogPrinter.h"
#include "tools/LogReportPage.h"
#include "tools/LogSummary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::ostringstream out;
  std::ostringstream err;
  zentrel::tools::PrintLog(bytes, out, err);
  const zentrel::tools::LogSummary summary = zentrel::tools::SummarizeLog(bytes);
  zentrel::tools::WriteSummaryText(summary, out);
  zentrel::tools::WriteReportPage(summary, "fuzz.log", out);
  return 0;
}
