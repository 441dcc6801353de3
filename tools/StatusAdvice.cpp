/*
 * Looks a status text up by exact match in a table filled at compile time; the views returned
 * outlive the call.
 */
#include "tools/StatusAdvice.h"

namespace zentrel::tools {
namespace {

struct Advice {
  std::string_view status;
  std::string_view toDo;
};

constexpr Advice kAdvice[] = {
#include "StatusAdvice.inc"
};

}  // namespace

std::optional<std::string_view> HelpAdvice(std::string_view status) {
  for (const Advice& advice : kAdvice) {
    if (advice.status == status) return advice.toDo;
  }
  return std::nullopt;
}

}  // namespace zentrel::tools
