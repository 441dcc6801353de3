// Log lines that carry a reply from the autoloader: "<label>: <reply>".
#pragma once

#include <string_view>

namespace zentrel::link {

// Logs "<label>: <reply>". A long reply is cut so that the line, with the
// largest repeat suffix the log may add (" ==> 2147483647 times"), still fits
// a log line whole, rather than the log cutting it.
void LogReply(std::string_view label, std::string_view reply);

}  // namespace zentrel::link
