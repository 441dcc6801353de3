// What the help's page of status texts (help/status.html) says to do at each
// status text: its "What to do" column, compiled in from the page itself, so
// that zentrel-log and the help never give different advice.
#pragma once

#include <optional>
#include <string_view>

namespace zentrel::tools {

// The advice at `status` ("Status: Device error"), as plain ASCII text; none
// when the help gives none for it.
std::optional<std::string_view> HelpAdvice(std::string_view status);

}  // namespace zentrel::tools
