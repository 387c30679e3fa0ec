/*
 * Keeps a registry in memory as a flat map from a folded hive and path to a key's values and its
 * scripted errors. Tests arrange and inspect that map directly, while the code under test goes
 * through open_key and the handle it returns. A handle stores the key's id and looks the key up on
 * each call under the owner's lock, so the owner must outlive it and changes made by the test show
 * at once.
 */
#include "platform/fake/registry/fake_registry.h"

#include <cctype>

namespace zv {
namespace {

// Makes names and paths compare without regard to case. The cast to unsigned char is needed
// because tolower is undefined for negative values, which bytes above 127 can be.
std::string folded(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

RegistryError missing() { return {"The system cannot find the file specified. (os error 2)", true}; }

}  // namespace

class FakeRegistryKey final : public RegistryKey {
 public:
  FakeRegistryKey(FakeRegistry& owner, std::string id, RegistryAccess access)
      : owner_(owner), id_(std::move(id)), access_(access) {}

  Expected<std::optional<RegistryValue>, RegistryError> get_value(const std::string& name) override {
    std::lock_guard lock(owner_.mutex_);
    // Access is matched exactly: a handle opened for set_value cannot read, and one opened for
    // read cannot write.
    if (access_ != RegistryAccess::read) return unexpected(RegistryError{"Access is denied. (os error 5)", false});
    auto& key = owner_.keys_[id_];
    auto it = key.values.find(folded(name));
    // An absent value is a success with nothing in it, unlike delete_value, which reports it as an
    // error.
    if (it == key.values.end()) return std::optional<RegistryValue>{};
    return std::optional<RegistryValue>{it->second};
  }

  Expected<void, RegistryError> set_value(const std::string& name, const RegistryValue& value) override {
    std::lock_guard lock(owner_.mutex_);
    auto& key = owner_.keys_[id_];
    if (access_ != RegistryAccess::set_value) return unexpected(RegistryError{"Access is denied. (os error 5)", false});
    // Looked up on each write, so fail_writes also affects handles that are already open. Wrong
    // access is reported first.
    if (key.write_error) return unexpected(*key.write_error);
    key.values[folded(name)] = value;
    return {};
  }

  Expected<void, RegistryError> delete_value(const std::string& name) override {
    std::lock_guard lock(owner_.mutex_);
    auto& key = owner_.keys_[id_];
    if (access_ != RegistryAccess::set_value) return unexpected(RegistryError{"Access is denied. (os error 5)", false});
    if (key.write_error) return unexpected(*key.write_error);
    if (key.values.erase(folded(name)) == 0) return unexpected(missing());
    return {};
  }

 private:
  FakeRegistry& owner_;
  std::string id_;
  RegistryAccess access_;
};

// For example, current_user with "Software\App" gives "hkcu\software\app". Parent paths get no
// entry of their own.
std::string FakeRegistry::key_id(RegistryHive hive, const std::string& path) {
  return (hive == RegistryHive::current_user ? "hkcu\\" : "hklm\\") + folded(path);
}

void FakeRegistry::add_key(RegistryHive hive, const std::string& path) {
  std::lock_guard lock(mutex_);
  // Indexing creates an empty key if there is none and leaves an existing one, with its values and
  // errors, untouched.
  keys_[key_id(hive, path)];
}

// Creates the key when absent, so open_key reports this error and not a missing key. An error with
// an empty message clears the failure, and the key stays.
void FakeRegistry::fail_open(RegistryHive hive, const std::string& path, RegistryError error) {
  std::lock_guard lock(mutex_);
  auto& key = keys_[key_id(hive, path)];
  if (error.message.empty()) key.open_error.reset();
  else key.open_error = std::move(error);
}

void FakeRegistry::fail_writes(RegistryHive hive, const std::string& path, RegistryError error) {
  std::lock_guard lock(mutex_);
  auto& key = keys_[key_id(hive, path)];
  if (error.message.empty()) key.write_error.reset();
  else key.write_error = std::move(error);
}

// Goes past access and write_error, so a test can still seed a key whose writes fail.
void FakeRegistry::put(RegistryHive hive, const std::string& path, const std::string& name, RegistryValue value) {
  std::lock_guard lock(mutex_);
  keys_[key_id(hive, path)].values[folded(name)] = std::move(value);
}

std::optional<RegistryValue> FakeRegistry::get(RegistryHive hive, const std::string& path,
                                               const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto key = keys_.find(key_id(hive, path));
  if (key == keys_.end()) return std::nullopt;
  auto it = key->second.values.find(folded(name));
  if (it == key->second.values.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeRegistry::value_count(RegistryHive hive, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto key = keys_.find(key_id(hive, path));
  return key == keys_.end() ? 0 : key->second.values.size();
}

// The view is ignored, so all views share the same keys. open_error matters only here; handles
// opened earlier keep working.
Expected<std::unique_ptr<RegistryKey>, RegistryError> FakeRegistry::open_key(RegistryHive hive, const std::string& path,
                                                                             RegistryAccess access, RegistryView) {
  std::lock_guard lock(mutex_);
  const std::string id = key_id(hive, path);
  auto it = keys_.find(id);
  if (it == keys_.end()) return unexpected(missing());
  if (it->second.open_error) return unexpected(*it->second.open_error);
  return std::unique_ptr<RegistryKey>(std::make_unique<FakeRegistryKey>(*this, id, access));
}

}  // namespace zv
