// A Zentrel.log read as a replay's script, whatever the file holds: the
// default session, the first, the last and one past the end. The script's
// bounds must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/replay/ReplayScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zentrel::replay::Script chosen = zentrel::replay::ReadScript(bytes);
  for (const std::size_t session : {std::size_t{0}, std::size_t{1}, chosen.sessions, chosen.sessions + 1}) {
    const zentrel::replay::Script script =
        session == 0 ? chosen : zentrel::replay::ReadScript(bytes, session);
    if (script.lines.size() > zentrel::replay::kMaxSessionLines ||
        script.virtualBoundMs > zentrel::replay::kMaxVirtualMs) {
      std::abort();
    }
  }
  return 0;
}
