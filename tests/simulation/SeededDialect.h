// A device dialect chosen by a seed, within the reply forms the autoloader's
// channel is written for: replies cut into pieces at any byte before their
// marker, empty pieces, status replies with extra pieces, mechanism replies
// that carry "OK" or other text besides "AT+", junk before a reply, late and
// lost replies, slow and very slow mechanics (within the link's bounds),
// refusals. Each manner is switched on for a run with its own rate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimAutoloader.h"
#include "tests/simulation/Random.h"

namespace zentrel::simulation {

class SeededDialect final : public sim::SimAutoloader::Dialect {
 public:
  explicit SeededDialect(std::uint64_t seed);

  std::string Refusal(const std::vector<std::uint8_t>& frame) override;
  std::uint32_t ReplyMs(const std::vector<std::uint8_t>& frame, std::uint32_t modelMs) override;
  Delivery Deliver(const std::vector<std::uint8_t>& frame, const std::string& reply) override;

  // One line: the manners this run's device has, with their rates.
  std::string Describe() const;
  // Whether the device never strays from plain replies.
  bool Plain() const;

 private:
  std::vector<std::string> Cut(const std::string& text, bool status);

  Random random_;
  // Rates in percent, per reply or per frame; 0: the manner is off.
  double split_ = 0;
  double emptyPieces_ = 0;
  double statusExtra_ = 0;
  double okInMechanism_ = 0;
  double junk_ = 0;
  double late_ = 0;
  double lost_ = 0;
  double refusals_ = 0;
  double verySlow_ = 0;
  double slowFactor_ = 1;  // every mechanism and status time is multiplied by it
};

}  // namespace zentrel::simulation
