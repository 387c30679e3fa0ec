#pragma once
// An in-memory registry for tests. Keys exist only once `add_key` made them (as on
// Windows, opening never creates a key); names compare without regard to ASCII case.
// A test can make the next opens of a key, or the writes under it, fail.

#include <map>
#include <mutex>
#include <string>

#include "platform/registry.h"

namespace zv {

class FakeRegistry final : public Registry {
 public:
  void add_key(RegistryHive hive, const std::string& path);
  // Every open of that key fails with `error` until cleared with an empty message.
  void fail_open(RegistryHive hive, const std::string& path, RegistryError error);
  // Every set or delete under that key fails with `error`.
  void fail_writes(RegistryHive hive, const std::string& path, RegistryError error);
  // Direct access for arranging and checking values.
  void put(RegistryHive hive, const std::string& path, const std::string& name, RegistryValue value);
  std::optional<RegistryValue> get(RegistryHive hive, const std::string& path, const std::string& name) const;
  std::size_t value_count(RegistryHive hive, const std::string& path) const;

  Expected<std::unique_ptr<RegistryKey>, RegistryError> open_key(RegistryHive hive, const std::string& path,
                                                                 RegistryAccess access,
                                                                 RegistryView view = RegistryView::native) override;

  struct KeyState {
    std::map<std::string, RegistryValue> values;  // by lower-case name
    std::optional<RegistryError> write_error;
    std::optional<RegistryError> open_error;
  };

 private:
  friend class FakeRegistryKey;
  static std::string key_id(RegistryHive hive, const std::string& path);

  mutable std::mutex mutex_;
  std::map<std::string, KeyState> keys_;
};

}  // namespace zv
