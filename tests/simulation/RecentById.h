// The recent entries of something numbered in order (the device's frames),
// oldest first, as far as the checker uses a map of them: found, added at
// the new end, let go at the old end. Numbers come one after another, so an
// entry is found at its place in a deque rather than down a tree (the
// checker looks a frame up several times for every frame written).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace zentrel::simulation {

template <typename T>
class RecentById {
 public:
  using Entry = std::pair<std::uint64_t, T>;
  using iterator = typename std::deque<Entry>::iterator;
  using const_reverse_iterator = typename std::deque<Entry>::const_reverse_iterator;

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_reverse_iterator rbegin() const { return entries_.rbegin(); }
  bool empty() const { return entries_.empty(); }

  iterator find(std::uint64_t id) {
    const iterator at = Place(id);
    return at != entries_.end() && at->first == id ? at : entries_.end();
  }
  // The entry of `id`, made when there is none.
  T& operator[](std::uint64_t id) {
    const iterator at = Place(id);
    if (at != entries_.end() && at->first == id) return at->second;
    return entries_.emplace(at, id, T{})->second;
  }
  iterator erase(iterator at) { return entries_.erase(at); }

 private:
  // The first entry whose number is `id` or later.
  iterator Place(std::uint64_t id) {
    if (entries_.empty() || id > entries_.back().first) return entries_.end();
    if (id >= entries_.front().first) {
      const std::uint64_t offset = id - entries_.front().first;
      if (offset < entries_.size() && entries_[offset].first == id) {
        return entries_.begin() + static_cast<std::ptrdiff_t>(offset);
      }
    }
    return std::lower_bound(entries_.begin(), entries_.end(), id,
                            [](const Entry& entry, std::uint64_t wanted) { return entry.first < wanted; });
  }

  std::deque<Entry> entries_;
};

}  // namespace zentrel::simulation
