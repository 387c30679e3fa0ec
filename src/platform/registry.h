#pragma once
// The Windows registry as the program uses it: values read, written and deleted under
// an existing key. Value data is kept as the registry stores it (text types are
// UTF-16LE with their terminating NUL), so its type and bytes survive unchanged.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace zv {

enum class RegistryHive { current_user, local_machine };

// Which registry view a 64-bit key is opened in.
enum class RegistryView { native, wow64_64, wow64_32 };

enum class RegistryAccess { read, set_value };

// The registry's own type numbers, so values of any type pass through.
enum class RegistryValueType : std::uint32_t {
  none = 0,
  string = 1,         // REG_SZ
  expand_string = 2,  // REG_EXPAND_SZ
  binary = 3,         // REG_BINARY
  dword = 4,          // REG_DWORD
  multi_string = 7,   // REG_MULTI_SZ
  qword = 11,         // REG_QWORD
};

struct RegistryValue {
  RegistryValueType type = RegistryValueType::none;
  std::vector<std::uint8_t> data;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

inline bool is_text_type(RegistryValueType type) {
  return type == RegistryValueType::string || type == RegistryValueType::expand_string ||
         type == RegistryValueType::multi_string;
}

struct RegistryError {
  // The system's description, " (os error ", its number and ")".
  std::string message;
  // The key or value does not exist.
  bool not_found = false;
};

class RegistryKey {
 public:
  virtual ~RegistryKey() = default;
  // Nothing when the value does not exist.
  virtual Expected<std::optional<RegistryValue>, RegistryError> get_value(const std::string& name) = 0;
  virtual Expected<void, RegistryError> set_value(const std::string& name, const RegistryValue& value) = 0;
  // A missing value fails with `not_found` set.
  virtual Expected<void, RegistryError> delete_value(const std::string& name) = 0;
};

class Registry {
 public:
  virtual ~Registry() = default;
  // Opens an existing key (names are UTF-8, "\" between the parts); never creates one.
  virtual Expected<std::unique_ptr<RegistryKey>, RegistryError> open_key(RegistryHive hive, const std::string& path,
                                                                         RegistryAccess access,
                                                                         RegistryView view = RegistryView::native) = 0;
};

}  // namespace zv
