/*
 * Opens registry keys and reads, writes and deletes their values, turning UTF-8 names and paths
 * into wide text on the way in and Windows status codes into RegistryError on the way out.
 * open_key hands the raw handle to a key object, which every later value call goes through and
 * whose destructor closes it.
 */
#include "platform/windows/registry/windows_registry.h"

#include <windows.h>

#include "base/os_error.h"
#include "base/utf.h"
#include "base/wide_text.h"

namespace zv {
namespace {

// The second field is true only for ERROR_FILE_NOT_FOUND, so a caller can tell a missing key or
// value from other failures.
RegistryError error_of(LONG code) { return {os_error_text(static_cast<int>(code)), code == ERROR_FILE_NOT_FOUND}; }

class WindowsRegistryKey final : public RegistryKey {
 public:
  explicit WindowsRegistryKey(HKEY key) : key_(key) {}
  ~WindowsRegistryKey() override { RegCloseKey(key_); }
  // The object owns its handle; a copy would close the same one twice.
  WindowsRegistryKey(const WindowsRegistryKey&) = delete;
  WindowsRegistryKey& operator=(const WindowsRegistryKey&) = delete;

  Expected<std::optional<RegistryValue>, RegistryError> get_value(const std::string& name) override {
    const std::wstring value_name = wide(name);
    // The size is asked first, then the data is read into a buffer of that size. Another process
    // may write in between: sized at 10 bytes and grown to 24, the read gives ERROR_MORE_DATA and
    // the loop measures again. A missing value is an empty optional, not an error, at either step.
    for (;;) {
      DWORD type = 0, size = 0;
      LONG status = RegQueryValueExW(key_, value_name.c_str(), nullptr, &type, nullptr, &size);
      if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>{};
      if (status != ERROR_SUCCESS) return unexpected(error_of(status));
      RegistryValue value{static_cast<RegistryValueType>(type), std::vector<std::uint8_t>(size)};
      status = RegQueryValueExW(key_, value_name.c_str(), nullptr, &type, value.data.data(), &size);
      if (status == ERROR_MORE_DATA) continue;  // it grew in between
      if (status == ERROR_FILE_NOT_FOUND) return std::optional<RegistryValue>{};
      if (status != ERROR_SUCCESS) return unexpected(error_of(status));
      value.type = static_cast<RegistryValueType>(type);
      // The value may also have shrunk: sized at 24 bytes and read as 10, the 14 unused bytes are
      // cut off. The type is taken from the same second read, so it matches the data.
      value.data.resize(size);
      return std::optional<RegistryValue>{std::move(value)};
    }
  }

  Expected<void, RegistryError> set_value(const std::string& name, const RegistryValue& value) override {
    // The bytes are stored as given. For string types Windows expects the size to count the
    // terminating null, and none is added here.
    const LONG status = RegSetValueExW(key_, wide(name).c_str(), 0, static_cast<DWORD>(value.type), value.data.data(),
                                       static_cast<DWORD>(value.data.size()));
    if (status != ERROR_SUCCESS) return unexpected(error_of(status));
    return {};
  }

  // Unlike get_value, a missing name is an error here, with the not-found flag set.
  Expected<void, RegistryError> delete_value(const std::string& name) override {
    const LONG status = RegDeleteValueW(key_, wide(name).c_str());
    if (status != ERROR_SUCCESS) return unexpected(error_of(status));
    return {};
  }

 private:
  HKEY key_;
};

}  // namespace

Expected<std::unique_ptr<RegistryKey>, RegistryError> WindowsRegistry::open_key(RegistryHive hive,
                                                                                const std::string& path,
                                                                                RegistryAccess access,
                                                                                RegistryView view) {
  // A key opened for anything but reading gets the right to set values and nothing more, so
  // get_value on it is refused.
  REGSAM sam = access == RegistryAccess::read ? KEY_READ : KEY_SET_VALUE;
  if (view == RegistryView::wow64_64) sam |= KEY_WOW64_64KEY;
  if (view == RegistryView::wow64_32) sam |= KEY_WOW64_32KEY;
  HKEY root = hive == RegistryHive::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  HKEY key = nullptr;
  // Opens existing keys only; a missing path is an error with the not-found flag set, and nothing
  // is created.
  const LONG status = RegOpenKeyExW(root, wide(path).c_str(), 0, sam, &key);
  if (status != ERROR_SUCCESS) return unexpected(error_of(status));
  return std::unique_ptr<RegistryKey>(std::make_unique<WindowsRegistryKey>(key));
}

}  // namespace zv
