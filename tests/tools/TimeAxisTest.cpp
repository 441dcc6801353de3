// The timeline's time axis on logs of every length: labels that never
// overlap, never read the same, stay within the drawing and tell the time
// as finely as the ticks are apart.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/tools/LogWriting.h"
#include "tools/TimeAxis.h"

namespace zentrel::testing {
namespace {

TEST(TimeAxisTest, LabelsNeverOverlapOrRepeat) {
  constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;
  // Each row is one log length; a span of 0 makes the first and last moments equal, and the axis
  // must still give a tick.
  struct Row {
    const char* name;
    std::int64_t start;  // after kTestLogStart, 08:00:00
    std::int64_t span;
    // The first tick is a round time at or after the start, not the start itself: a log from
    // 08:00:07 is first labelled 08:00:15.
    const char* firstLabel;
  } const rows[] = {
      {"one moment", 0, 0, "08:00:00"},
      {"three seconds", 0, 3, "08:00:00"},
      {"two minutes and a bit", 7, 2 * kMinute + 5, "08:00:15"},
      {"a quarter of an hour", 0, 15 * kMinute, "08:00"},
      {"a shift", 0, 9 * kHour, "08:00"},
      {"across midnight", 15 * kHour, 3 * kHour, "12-16 23:00"},
      {"three days", 0, 3 * kDay, "12-16 12:00"},
      {"two months", 0, 60 * kDay, "2026-12-17"},  // a week apart
      {"five years", 0, 5 * 365 * kDay, "2026-12-18"},
  };
  const int plotLeft = 120, plotWidth = 820, drawingWidth = 960, charWidth = 7;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Across midnight, 15 hours after 08:00 is 23:00 and the log ends at 02:00, so its labels
    // carry the date.
    const std::int64_t from = kTestLogStart + row.start;
    const std::vector<tools::AxisTick> ticks =
        tools::TimeAxisTicks({from, from + row.span, plotLeft, plotWidth, drawingWidth, charWidth});
    // Stops the test here, since front() on an empty vector is undefined.
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.front().label, row.firstLabel);
    std::set<std::string> labels;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      const tools::AxisTick& tick = ticks[i];
      // Labels are centred on their tick: eight characters of 7 pixels reach 28 to each side.
      const int half = static_cast<int>(tick.label.size()) * charWidth / 2;
      EXPECT_TRUE(labels.insert(tick.label).second) << "repeated: " << tick.label;
      EXPECT_GE(tick.x, plotLeft) << tick.label;
      EXPECT_LE(tick.x, plotLeft + plotWidth) << tick.label;
      EXPECT_GE(tick.x - half, 0) << tick.label;
      // Tighter than the plot's right edge at 940: an eight-character label must have its tick at
      // 932 or less.
      EXPECT_LE(tick.x + half, drawingWidth) << tick.label;
      if (i == 0) continue;
      const tools::AxisTick& previous = ticks[i - 1];
      // Half of both widths together: two eight-character labels need their ticks 56 pixels apart,
      // plus the gap.
      const int room = static_cast<int>(previous.label.size() + tick.label.size()) * charWidth / 2;
      EXPECT_GE(tick.x - previous.x, room + tools::kAxisLabelGap) << previous.label << " and " << tick.label;
    }
  }
}

}  // namespace
}  // namespace zentrel::testing
