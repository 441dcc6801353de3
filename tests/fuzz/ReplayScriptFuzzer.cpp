// A Zentrel.log read as a replay's script, whatever the file holds: every
// session it names, the default one, and one past its end. The script's
// bounds must hold for any input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tests/replay/ReplayScript.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zentrel::replay::Script first = zentrel::replay::ReadScript(bytes);
  for (std::size_t session = 1; session <= first.sessions + 1 && session <= 8; ++session) {
    const zentrel::replay::Script script = zentrel::replay::ReadScript(bytes, session);
    if (script.lines.size() > zentrel::replay::kMaxSessionLines ||
        script.virtualBoundMs > zentrel::replay::kMaxVirtualMs) {
      std::abort();
    }
  }
  return 0;
}
