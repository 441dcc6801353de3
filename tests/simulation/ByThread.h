// A value for each of a few threads, as far as the checker uses a map of
// them: found, set and let go, never walked. A run has a handful of threads
// and the checker looks one up at every frame, read and log line, so the
// entries sit in a short vector (no node to allocate for each) rather than
// in a tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/Sync.h"

namespace zentrel::simulation {

template <typename T>
class ByThread {
 public:
  using Entry = std::pair<platform::ThreadId, T>;
  using iterator = typename std::vector<Entry>::iterator;

  iterator end() { return entries_.end(); }
  iterator find(platform::ThreadId thread) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [&](const Entry& entry) { return entry.first == thread; });
  }
  std::size_t count(platform::ThreadId thread) { return find(thread) != end() ? 1 : 0; }
  // The entry of `thread`, made when there is none.
  T& operator[](platform::ThreadId thread) {
    const iterator found = find(thread);
    return found != end() ? found->second : entries_.emplace_back(thread, T{}).second;
  }
  // Sets `thread`'s entry to `value` unless it has one.
  void emplace(platform::ThreadId thread, T value) {
    if (find(thread) == end()) entries_.emplace_back(thread, std::move(value));
  }
  void erase(iterator at) {
    *at = std::move(entries_.back());
    entries_.pop_back();
  }
  void erase(platform::ThreadId thread) {
    if (const iterator found = find(thread); found != end()) erase(found);
  }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace zentrel::simulation
