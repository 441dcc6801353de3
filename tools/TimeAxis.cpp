#include "tools/TimeAxis.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "tools/LogSummary.h"

namespace zentrel::tools {
namespace {

constexpr std::int64_t kMinute = 60;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// The steps between ticks, from the finest. The log's seconds count its
// clock's days from 1970, so a multiple of a step that divides a day is a
// round time of that day.
constexpr std::array<std::int64_t, 26> kSteps = {
    1,          2,           5,           10,           15,           30,
    kMinute,    2 * kMinute, 5 * kMinute, 10 * kMinute, 15 * kMinute, 30 * kMinute,
    kHour,      2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,   kDay,
    2 * kDay,   7 * kDay,    14 * kDay,   30 * kDay,    91 * kDay,    182 * kDay,
    365 * kDay, 3650 * kDay,
};

enum class LabelForm { kSeconds, kMinutes, kDayAndMinutes, kDate, kWhole };

// What a label shows for ticks `step` apart from `from` to `to`: as much as
// tells two ticks apart, no more.
LabelForm FormFor(std::int64_t step, std::int64_t from, std::int64_t to) {
  if (step >= kDay) return LabelForm::kDate;
  if (from / kDay != to / kDay) return step < kMinute ? LabelForm::kWhole : LabelForm::kDayAndMinutes;
  return step < kMinute ? LabelForm::kSeconds : LabelForm::kMinutes;
}

std::string Label(std::int64_t seconds, LabelForm form) {
  const eventlog::LocalTime t = LocalTimeOfSeconds(seconds);
  char text[40];
  switch (form) {
    case LabelForm::kSeconds:
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
      break;
    case LabelForm::kMinutes:
      std::snprintf(text, sizeof text, "%02d:%02d", t.hour, t.minute);
      break;
    case LabelForm::kDayAndMinutes:
      std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", t.month, t.day, t.hour, t.minute);
      break;
    case LabelForm::kDate:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
      break;
    case LabelForm::kWhole:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                    t.minute, t.second);
      break;
  }
  return text;
}

std::size_t LabelLength(LabelForm form) {
  return Label(0, form).size();
}

class Scale {
 public:
  explicit Scale(const AxisLayout& layout)
      : layout_(layout), span_(std::max<std::int64_t>(layout.to - layout.from, 1)) {}

  int X(std::int64_t seconds) const {
    return layout_.plotLeft + static_cast<int>((seconds - layout_.from) * layout_.plotWidth / span_);
  }
  // Whether a label of `length` characters centred at `x` stays within the drawing.
  bool Fits(int x, std::size_t length) const {
    const int half = static_cast<int>(length) * layout_.charWidth / 2;
    return x - half >= 0 && x + half <= layout_.drawingWidth;
  }
  // Whether ticks `step` apart leave room between their labels.
  bool RoomFor(std::int64_t step, std::size_t length) const {
    return step * layout_.plotWidth >=
           (static_cast<std::int64_t>(length) * layout_.charWidth + kAxisLabelGap) * span_;
  }

 private:
  const AxisLayout& layout_;
  std::int64_t span_;
};

std::int64_t FirstMultiple(std::int64_t from, std::int64_t step) {
  const std::int64_t rest = ((from % step) + step) % step;
  return rest == 0 ? from : from + step - rest;
}

}  // namespace

std::vector<AxisTick> TimeAxisTicks(const AxisLayout& layout) {
  const Scale scale(layout);
  std::vector<AxisTick> ticks;
  for (const std::int64_t step : kSteps) {
    const LabelForm form = FormFor(step, layout.from, layout.to);
    const std::size_t labelLength = LabelLength(form);
    if (!scale.RoomFor(step, labelLength)) continue;
    for (std::int64_t at = FirstMultiple(layout.from, step); at <= layout.to; at += step) {
      const int x = scale.X(at);
      if (scale.Fits(x, labelLength)) ticks.push_back({x, Label(at, form)});
    }
    if (!ticks.empty()) return ticks;
  }
  // A log of one moment, or no round time that fits: its start, whole.
  return {{layout.plotLeft, Label(layout.from, LabelForm::kWhole)}};
}

}  // namespace zentrel::tools
