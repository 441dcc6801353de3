/*
 * Judges status replies in two ways: ParseStatusReply demands fixed positions before it reads the
 * sensors, while HoldsStatusBody finds the body at any offset.
 */
#include "link/StatusReply.h"

namespace zentrel::link {

std::optional<StatusReply> ParseStatusReply(std::string_view reply) {
  constexpr std::size_t kOpenBrace = 3;
  constexpr std::size_t kCloseBrace = 13;
  if (reply.find("OK") == std::string_view::npos) return std::nullopt;
  // The size test must come first: at least 14 characters make index 13 valid, and with it the
  // sensor reads below.
  if (reply.size() <= kCloseBrace || reply[kOpenBrace] != '{' || reply[kCloseBrace] != '}')
    return std::nullopt;
  if (reply.find("AT+O") == std::string_view::npos) return std::nullopt;
  return StatusReply{reply[5], reply[7], reply[9]};
}

bool HoldsStatusBody(std::string_view reply) {
  const std::size_t ok = reply.find("OK");
  if (ok == std::string_view::npos) return false;
  const std::size_t open = reply.find('{', ok);
  return open != std::string_view::npos && reply.find('}', open) != std::string_view::npos;
}

}  // namespace zentrel::link
