// Which page handlers listen for which events, per window; and delivery to them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace webshell {
class App;
namespace detail {

class EventRegistry {
 public:
  void listen(const std::string& label, const std::string& event, int64_t id);
  void unlisten(const std::string& label, const std::string& event, int64_t id);
  void forget(const std::string& label);  // the window's document changed or it closed
  std::vector<int64_t> handlers(const std::string& label, const std::string& event) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::set<int64_t>>> by_window_;
};

// Event names: letters, digits and "-", "/", ":", "_" (as in "tovik://update-progress").
bool valid_event_name(const std::string& name);

// Main thread. Runs the delivery script in every listening page (of `target` only, if given).
void deliver_event(App& app, const std::string& event, const std::string& event_json,
                   const std::string& payload_json, const std::optional<std::string>& target);

}  // namespace detail
}  // namespace webshell
