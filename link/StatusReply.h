// The autoloader's reply to the status frame. Well-formed when it holds
// "OK", has '{' at position 3 and '}' at position 13, and holds "AT+O"
// (positions in the joined reply, from 0). It then carries three sensor
// characters: position 5 discs wait in the input, 7 a disc lies on the drive
// tray, 9 the tray is out; '1' yes, '0' no, anything else neither.
#pragma once

#include <optional>
#include <string_view>

namespace zentrel::link {

struct StatusReply {
  char inputDisc;   // position 5
  char discOnTray;  // position 7
  char trayOut;     // position 9
};

// Pure: nullopt when `reply` is not a well-formed status reply.
std::optional<StatusReply> ParseStatusReply(std::string_view reply);

// Pure: whether a complete reply holds a status reply's body: "OK", then the
// braces around the sensors. No reply to a frame that moves the mechanism
// holds braces ("AT+O", "AT+S07", "AT+S14", "AT+S00", with whatever text
// besides), so such a reply is one to a status frame, however it was cut
// into pieces or what came before it.
bool HoldsStatusBody(std::string_view reply);

}  // namespace zentrel::link
