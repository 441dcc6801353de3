// The ANSI text Windows hands out (registry values and device names read by
// their A functions) is in the active code page: as UTF-16, for whoever must
// show it in another encoding.
#pragma once

#include <string>
#include <string_view>

namespace zentrel::platform::win32 {

// `ansi` converted from the active code page; bytes the code page cannot
// read become a replacement character.
std::u16string AnsiToUtf16(std::string_view ansi);

}  // namespace zentrel::platform::win32
