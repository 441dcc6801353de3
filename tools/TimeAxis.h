// The time axis of zentrel-log's timeline: ticks at round times of the log's
// clock, labelled no finer and no coarser than they are apart (seconds on a
// log of a few minutes, dates on one of months), and never so close that
// two labels overlap or read the same.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zentrel::tools {

struct AxisTick {
  int x = 0;  // where the tick stands; its label is centred on it
  std::string label;
};

// The drawing the ticks are for: the times from `from` to `to` (seconds from
// 1970, as the log's timestamps read) laid over `plotWidth` pixels from
// `plotLeft`, in a drawing `drawingWidth` pixels wide that every label must
// stay within; a label takes `charWidth` pixels a character.
struct AxisLayout {
  std::int64_t from = 0;
  std::int64_t to = 0;
  int plotLeft = 0;
  int plotWidth = 0;
  int drawingWidth = 0;
  int charWidth = 0;
};

// The least space between two labels, in pixels.
inline constexpr int kAxisLabelGap = 12;

// At least one tick; labels distinct, in time order.
std::vector<AxisTick> TimeAxisTicks(const AxisLayout& layout);

}  // namespace zentrel::tools
