#include "link/ReplyLog.h"

#include <algorithm>

#include "log/EventLog.h"
#include "log/LogFormat.h"

namespace zentrel::link {
namespace {

constexpr std::size_t kLargestRepeatSuffixChars = 21;
constexpr std::string_view kSeparator = ": ";

// At most `count` characters of `text`, up to a NUL: what printf's "%.*s"
// writes.
std::string_view Printed(std::string_view text, std::size_t count) {
  text = text.substr(0, count);
  return text.substr(0, text.find('\0'));
}

}  // namespace

void LogReply(std::string_view label, std::string_view reply) {
  const std::size_t room = eventlog::kMaxMessageLength - kLargestRepeatSuffixChars - kSeparator.size();
  const std::size_t labelChars = std::min(label.size(), room);
  const std::size_t replyChars = std::min(reply.size(), room - labelChars);
  // "%.*s: %.*s", put together without printf: the feeding loop logs a reply
  // every second.
  char message[eventlog::kMaxMessageLength];
  char* end = message;
  for (const std::string_view part : {Printed(label, labelChars), kSeparator, Printed(reply, replyChars)}) {
    end = std::copy(part.begin(), part.end(), end);
  }
  WriteLogText(std::string_view(message, static_cast<std::size_t>(end - message)));
}

}  // namespace zentrel::link
