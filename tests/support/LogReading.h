// Reading the event log back in tests.
#pragma once

#include <string>
#include <vector>

#include "log/LogFileSystem.h"
#include "log/LogFormat.h"

namespace zentrel::testing {

// The time the fixtures' log clock always answers: 9 March 2012, 08:07:39.
eventlog::LocalTime FixedLogTime();

// Every message of the log file in `files`, in clear, a repeated one as often
// as it was logged. An unreadable line fails the test and is left out.
std::vector<std::string> LoggedMessages(eventlog::LogFileSystem& files);

// `messages` without the lines that carry the autoloader's replies
// ("AT+C00: ...", "Late reply discarded: ...").
std::vector<std::string> OperatorLines(std::vector<std::string> messages);

}  // namespace zentrel::testing
