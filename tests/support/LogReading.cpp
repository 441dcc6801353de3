/*
 * Turns the log's scrambled lines back into the messages that were logged, and can then drop those
 * that carry device replies.
 */
#include "tests/support/LogReading.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

#include "link/LateReply.h"
#include "log/EventLog.h"

namespace zentrel::testing {

eventlog::LocalTime FixedLogTime() {
  return eventlog::LocalTime{2012, 3, 9, 8, 7, 39};
}

std::vector<std::string> LoggedMessages(eventlog::LogFileSystem& files) {
  std::string bytes;
  files.ReadTail(kLogFileName, std::string::npos, bytes);  // all of it
  std::vector<std::string> messages;
  for (std::string_view line : eventlog::SplitLines(bytes)) {
    const auto entry = eventlog::UnscrambleLine(line);
    if (!entry) {
      ADD_FAILURE() << "unreadable log line";
      continue;
    }
    // A line with a repeat count of 3 gives three equal messages in a row.
    messages.insert(messages.end(), entry->repeatCount, entry->message);
  }
  return messages;
}

std::vector<std::string> OperatorLines(std::vector<std::string> messages) {
  std::vector<std::string> lines;
  for (std::string& message : messages) {
    // Searching back from position 0 can match only at the start, so a message with AT+ further in
    // is kept.
    if (message.rfind("AT+", 0) != 0 && message.rfind(link::kLateReplyLabel, 0) != 0) {
      lines.push_back(std::move(message));
    }
  }
  return lines;
}

}  // namespace zentrel::testing
