/*
 * Shares one line's room between the two texts, label first, and prints them by length because a
 * string_view need not end in NUL.
 */
#include "link/ReplyLog.h"

#include <algorithm>

#include "log/EventLog.h"
#include "log/LogFormat.h"

namespace zentrel::link {
namespace {

// " ==> " takes 5, the digits 10 and " times" 6.
constexpr std::size_t kLargestRepeatSuffixChars = 21;
constexpr std::size_t kSeparatorChars = 2;  // ": "

}  // namespace

void LogReply(std::string_view label, std::string_view reply) {
  const std::size_t room = eventlog::kMaxMessageLength - kLargestRepeatSuffixChars - kSeparatorChars;
  const std::size_t labelChars = std::min(label.size(), room);
  const std::size_t replyChars = std::min(reply.size(), room - labelChars);
  WriteLog("%.*s: %.*s", static_cast<int>(labelChars), label.data(), static_cast<int>(replyChars),
           reply.data());
}

}  // namespace zentrel::link
