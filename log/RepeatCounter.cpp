/*
 * Compares each message with the one that began the run, so a variant in letter case extends it
 * without replacing that text.
 */
#include "log/RepeatCounter.h"

#include "log/LogFormat.h"
#include "log/TextCompare.h"

namespace zentrel::eventlog {

std::uint32_t RepeatCounter::Count(std::string_view message) {
  if (!previousMessage_.empty() && repeatCount_ < kMaxRepeatCount &&
      EqualIgnoringCase(message, previousMessage_)) {
    return ++repeatCount_;
  }
  previousMessage_ = message;
  repeatCount_ = 1;
  return repeatCount_;
}

}  // namespace zentrel::eventlog
