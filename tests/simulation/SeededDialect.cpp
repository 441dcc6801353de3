#include "tests/simulation/SeededDialect.h"

#include <algorithm>
#include <cstdio>

namespace zentrel::simulation {
namespace {

bool IsStatus(const std::vector<std::uint8_t>& frame) {
  return frame.size() > 3 && frame[2] == 'C';
}
bool IsInit(const std::vector<std::uint8_t>& frame) {
  return frame.size() > 3 && frame[2] == 'I';
}

// The link waits 2 s for a status reply, 45 s for a mechanism and 60 s for
// the initialisation; a slow device stays below them, a very slow one comes
// close.
constexpr std::uint32_t kSlowestStatusMs = 1500;
constexpr std::int64_t kVerySlowMechanismMs[] = {20000, 40000};
constexpr std::int64_t kVerySlowInitMs[] = {30000, 55000};

// Texts a device may send besides its reply: a greeting, a busy word, line
// ends, bytes above 127; none holds the marker.
const char* const kJunk[] = {"BUSY", "\r\n", "READY>", "\x80\x81\xfe", "OK", "ERR 7", "  "};
// Refusals of a command that would move the mechanism.
const char* const kRefusals[] = {"AT+S05", "AT+S10", "AT+E03"};

}  // namespace

SeededDialect::SeededDialect(std::uint64_t seed) : random_(seed, 1) {
  // A quarter of the devices speak plainly; the others have each manner with
  // a chance of one in three, at a rate of their own.
  if (random_.Chance(25)) return;
  const auto rate = [this](double most) {
    return random_.Chance(33) ? static_cast<double>(random_.Between(1, static_cast<std::int64_t>(most)))
                              : 0.0;
  };
  split_ = rate(60);
  emptyPieces_ = rate(30);
  statusExtra_ = rate(5);
  okInMechanism_ = rate(50);
  junk_ = rate(20);
  late_ = rate(5);
  lost_ = rate(3);
  refusals_ = rate(10);
  verySlow_ = rate(5);
  slowFactor_ = random_.Chance(33) ? static_cast<double>(random_.Between(2, 8)) : 1.0;
}

bool SeededDialect::Plain() const {
  return split_ == 0 && emptyPieces_ == 0 && statusExtra_ == 0 && okInMechanism_ == 0 && junk_ == 0 &&
         late_ == 0 && lost_ == 0 && refusals_ == 0 && verySlow_ == 0 && slowFactor_ == 1;
}

std::string SeededDialect::Describe() const {
  if (Plain()) return "plain";
  char text[256];
  std::snprintf(
      text, sizeof text,
      "split %.0f%%, empty pieces %.0f%%, status extra %.0f%%, OK in mechanism %.0f%%, junk %.0f%%, "
      "late %.0f%%, lost %.0f%%, refusals %.0f%%, very slow %.0f%%, slow x%.0f",
      split_, emptyPieces_, statusExtra_, okInMechanism_, junk_, late_, lost_, refusals_, verySlow_,
      slowFactor_);
  return text;
}

std::string SeededDialect::Refusal(const std::vector<std::uint8_t>& /*frame*/) {
  if (refusals_ == 0 || !random_.Chance(refusals_)) return {};
  return kRefusals[random_.Below(std::size(kRefusals))];
}

std::uint32_t SeededDialect::ReplyMs(const std::vector<std::uint8_t>& frame, std::uint32_t modelMs) {
  if (IsStatus(frame)) {
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(modelMs * slowFactor_), kSlowestStatusMs);
  }
  if (modelMs == 0) return 0;  // a refusal: answered at the status time
  if (verySlow_ > 0 && random_.Chance(verySlow_)) {
    const auto* range = IsInit(frame) ? kVerySlowInitMs : kVerySlowMechanismMs;
    return static_cast<std::uint32_t>(random_.Between(range[0], range[1]));
  }
  return static_cast<std::uint32_t>(modelMs * slowFactor_);
}

// Cuts `text` into pieces at up to two places before its marker, so that the
// piece that completes the reply is its last. A status reply keeps its
// sensor positions unless the device is one that adds pieces there.
std::vector<std::string> SeededDialect::Cut(const std::string& text, bool status) {
  const std::size_t marker = text.find("AT+");
  if (marker == std::string::npos || marker == 0) return {text};
  const std::size_t first = status && !random_.Chance(statusExtra_) ? std::min<std::size_t>(14, marker) : 1;
  if (first > marker) return {text};
  std::vector<std::size_t> cuts;
  const int count = static_cast<int>(random_.Between(1, 2));
  for (int i = 0; i < count; ++i) {
    cuts.push_back(static_cast<std::size_t>(
        random_.Between(static_cast<std::int64_t>(first), static_cast<std::int64_t>(marker))));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    pieces.push_back(text.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(text.substr(from));
  return pieces;
}

sim::SimAutoloader::Dialect::Delivery SeededDialect::Deliver(const std::vector<std::uint8_t>& frame,
                                                             const std::string& reply) {
  Delivery delivery;
  if (lost_ > 0 && random_.Chance(lost_)) return delivery;
  const bool status = IsStatus(frame);
  std::string text = reply;
  std::vector<std::string> before;
  if (!status && okInMechanism_ > 0 && random_.Chance(okInMechanism_)) {
    // "OK AT+O", "OK" then "AT+O", "OK:AT+S14".
    switch (random_.Below(3)) {
      case 0:
        text = "OK " + reply;
        break;
      case 1:
        before.push_back("OK");
        break;
      default:
        text = "OK:" + reply;
        break;
    }
  }
  if (status && statusExtra_ > 0 && random_.Chance(statusExtra_)) before.push_back(kJunk[random_.Below(2)]);
  if (junk_ > 0 && random_.Chance(junk_))
    before.insert(before.begin(), kJunk[random_.Below(std::size(kJunk))]);
  if (emptyPieces_ > 0 && random_.Chance(emptyPieces_)) {
    before.insert(before.begin() + static_cast<std::ptrdiff_t>(random_.Below(before.size() + 1)),
                  random_.Chance(50) ? std::string(1, '\0') : std::string("\0-", 2));
  }
  delivery.pieces = std::move(before);
  if (split_ > 0 && random_.Chance(split_)) {
    for (std::string& piece : Cut(text, status)) delivery.pieces.push_back(std::move(piece));
  } else {
    delivery.pieces.push_back(std::move(text));
  }
  delivery.late = late_ > 0 && random_.Chance(late_);
  return delivery;
}

}  // namespace zentrel::simulation
