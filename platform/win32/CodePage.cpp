#include "platform/win32/CodePage.h"

#include <limits>

#include "platform/win32/Windows.h"

namespace zentrel::platform::win32 {

std::u16string AnsiToUtf16(std::string_view ansi) {
  if (ansi.empty() || ansi.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int length = static_cast<int>(ansi.size());
  // Each byte gives at most one UTF-16 unit in every ANSI code page.
  std::wstring wide(ansi.size(), L'\0');
  const int units = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(), length);
  return std::u16string(wide.begin(), wide.begin() + (units > 0 ? units : 0));
}

}  // namespace zentrel::platform::win32
