#pragma once
// The page's event listeners by event name, kept by every shell whose pages
// listen for events. Any page script can call listen and unlisten as often as
// it likes: an unlisten for a name no one listens to stores nothing, and a
// name whose last listener went is forgotten. Handler ids are the page's,
// counted as JavaScript numbers: whole integers up to 2^53 - 1, kept whole.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/json_value.h"

namespace zv::shell {

inline constexpr std::uint64_t kLargestPageInteger = (std::uint64_t{1} << 53) - 1;

// The handler id of a listen call, or none for anything but a whole number the
// page can hold exactly.
inline std::optional<std::uint64_t> page_handler_id(const json::Value& value) {
  if (!value.is_unsigned() || value.as_unsigned() > kLargestPageInteger) return std::nullopt;
  return value.as_unsigned();
}

template <class Target>
class EventListeners {
 public:
  struct Listener {
    std::uint64_t event_id;
    std::uint64_t handler;
    Target target;
  };

  std::uint64_t listen(const std::string& event, std::uint64_t handler, Target target) {
    const std::uint64_t id = next_event_id_++;
    by_event_[event].push_back(Listener{id, handler, std::move(target)});
    return id;
  }

  void unlisten(const std::string& event, std::uint64_t event_id) {
    auto it = by_event_.find(event);
    if (it == by_event_.end()) return;
    std::erase_if(it->second, [event_id](const Listener& l) { return l.event_id == event_id; });
    if (it->second.empty()) by_event_.erase(it);
  }

  const std::vector<Listener>* of(const std::string& event) const {
    auto it = by_event_.find(event);
    return it == by_event_.end() ? nullptr : &it->second;
  }

  std::size_t event_count() const { return by_event_.size(); }

 private:
  std::map<std::string, std::vector<Listener>> by_event_;
  std::uint64_t next_event_id_ = 1;
};

}  // namespace zv::shell
