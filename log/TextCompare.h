// The comparison that decides whether a message repeats the previous one.
#pragma once

#include <string_view>

namespace zentrel::eventlog {

// True when `a` and `b` are equal without regard to letter case. On Windows
// this is the system's comparison for the user's locale (CompareStringA with
// NORM_IGNORECASE); elsewhere only the ASCII letters A-Z and a-z fold.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zentrel::eventlog
