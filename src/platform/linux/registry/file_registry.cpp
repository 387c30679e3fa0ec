#include "platform/linux/registry/file_registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/file_replace.h"
#include "base/file_write.h"
#include "base/os_error.h"
#include "base/system_paths.h"
#include "platform/registry_text.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using json::Object;
using json::Value;

constexpr const char* kRunKey = "hkey_current_user\\software\\microsoft\\windows\\currentversion\\run";
constexpr const char* kAutostartValue = "zorvelin";

std::string folded(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string key_id(RegistryHive hive, const std::string& path) {
  std::string clean;
  for (char c : path) {
    if (c == '\\' && (clean.empty() || clean.back() == '\\')) continue;
    clean.push_back(c);
  }
  while (!clean.empty() && clean.back() == '\\') clean.pop_back();
  return folded(std::string(hive == RegistryHive::current_user ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\") +
                clean);
}

RegistryError os_error(int code) { return {os_error_text(code), code == ENOENT}; }

std::string to_hex(const std::vector<std::uint8_t>& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(const std::string& text) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

RegistryError unreadable_store(const fs::path& file) {
  return RegistryError{"the registry store " + file.string() + " is not readable", false};
}

// The whole store; a missing file is an empty store.
Expected<Object, RegistryError> load(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    const int code = errno;
    if (code == ENOENT) return Object{};
    return unexpected(os_error(code));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto store = json::parse_json(text.str());
  if (!store || !store->is_object()) return unexpected(unreadable_store(file));
  return std::move(store->as_object());
}

// One value as the store keeps it: {"data": hex bytes, "name": as written, "type": number}.
std::optional<RegistryValue> decode_entry(const Value& entry) {
  const Value* type = entry.find("type");
  const Value* data = entry.find("data");
  if (type == nullptr || !type->is_unsigned() || type->as_unsigned() > std::numeric_limits<std::uint32_t>::max() ||
      data == nullptr || !data->is_string()) {
    return std::nullopt;
  }
  auto bytes = from_hex(data->as_string());
  if (!bytes) return std::nullopt;
  return RegistryValue{static_cast<RegistryValueType>(type->as_unsigned()), std::move(*bytes)};
}

// Who may read a store: the user's values are the user's alone; the machine's are
// read by every user's copy of the program, and written only by the administrator.
enum class StoreReaders { owner, everyone };

// Written beside and renamed over, so a crash never leaves half a store.
Expected<void, RegistryError> save(const fs::path& file, const Object& store, StoreReaders readers) {
  std::error_code ec;
  const bool made = !fs::exists(file.parent_path(), ec);
  if (const std::error_code failed = create_folders(file.parent_path())) return unexpected(os_error(failed.value()));
  const bool shared = readers == StoreReaders::everyone;
  if (!shared) ::chmod(file.parent_path().c_str(), 0700);
  else if (made) ::chmod(file.parent_path().c_str(), 0755);
  std::string text;
  json::write_compact_json(text, Value(store));
  text.push_back('\n');
  // Whatever the umask, and whatever an earlier file had: a machine store only
  // the administrator could read would leave every user's copy without the
  // machine's values, and the user's store is the user's alone.
  FileReplacement how;
  how.mode = shared ? 0644 : 0600;
  how.mode_always = true;
  if (const std::error_code failed = replace_file(file, text, how)) return unexpected(os_error(failed.value()));
  return {};
}

// Each hive has its own file: the machine's values are never read from, nor written
// to, the user's file.
const fs::path& store_file(const FileRegistryPaths& paths, RegistryHive hive) {
  return hive == RegistryHive::local_machine ? paths.machine_store_file : paths.user_store_file;
}

StoreReaders readers_of(RegistryHive hive) {
  return hive == RegistryHive::local_machine ? StoreReaders::everyone : StoreReaders::owner;
}

std::string desktop_quoted(const std::string& argument) {
  // Quoting rules of the Exec key first, then the string escapes of the file format.
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c == '%') out += "%%";
    else out.push_back(c);
  }
  return out;
}

// Beside the user's store: the autostart folder was made by this program, so it goes
// again once the program's entry is its last content.
fs::path folder_made_note(const FileRegistryPaths& paths) {
  return paths.user_store_file.parent_path() / "autostart-folder-made";
}

// After the entry went: the folder this program made, when it holds nothing else.
void remove_folder_made(const FileRegistryPaths& paths) {
  std::error_code ec;
  const fs::path note = folder_made_note(paths);
  if (!fs::exists(note, ec)) return;
  // Not recursive: a folder that holds anything else stays.
  if (fs::is_empty(paths.autostart_folder, ec) && !ec) fs::remove(paths.autostart_folder, ec);
  if (!fs::exists(paths.autostart_folder, ec)) fs::remove(note, ec);
}

Expected<void, RegistryError> write_autostart(const FileRegistryPaths& paths, const RegistryValue& value) {
  std::error_code ec;
  const fs::path& folder = paths.autostart_folder;
  const fs::path entry = folder / "zorvelin.desktop";
  if (!is_text_type(value.type)) {
    // A folder that is not there (or a file in its place) holds no entry either.
    fs::remove(entry, ec);
    if (ec && ec.value() != ENOTDIR) return unexpected(os_error(ec.value()));
    remove_folder_made(paths);
    return {};
  }
  if (!fs::exists(folder, ec)) {
    if (const std::error_code failed = create_folders(folder)) return unexpected(os_error(failed.value()));
    // The entry is written before the store, whose folder may not be there yet.
    if (!create_folders(folder_made_note(paths).parent_path())) (void)replace_file(folder_made_note(paths), "");
  }
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=澜岑\nExec=" + autostart_exec_line(registry_text_of(value)) +
      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  FileReplacement how;
  how.mode = 0644;
  how.mode_always = true;
  how.link = FinalLink::refuse;
  if (const std::error_code failed = replace_file(entry, text, how)) return unexpected(os_error(failed.value()));
  return {};
}

}  // namespace

std::string autostart_exec_line(const std::string& run_command) {
  std::string program = run_command;
  if (program.size() >= 2 && program.front() == '"' && program.back() == '"') {
    program = program.substr(1, program.size() - 2);
  }
  return desktop_quoted(program);
}

FileRegistryPaths default_file_registry_paths() {
  const fs::path config = xdg_config_home().value_or(temp_dir() / "zorvelin-config");
  return {config / "zorvelin" / "registry.json", config / "autostart", kMachineRegistryFile};
}

class FileRegistryKey final : public RegistryKey {
 public:
  FileRegistryKey(FileRegistry& owner, RegistryHive hive, std::string id, RegistryAccess access)
      : owner_(owner), hive_(hive), id_(std::move(id)), access_(access) {}

  Expected<std::optional<RegistryValue>, RegistryError> get_value(const std::string& name) override {
    if (access_ != RegistryAccess::read) return unexpected(os_error(EACCES));
    std::lock_guard lock(owner_.mutex_);
    auto store = load(file());
    if (!store) return unexpected(store.error());
    const Value* key = store->find(id_);
    const Value* entry = key == nullptr ? nullptr : key->find(folded(name));
    if (entry == nullptr) return std::optional<RegistryValue>{};
    std::optional<RegistryValue> value = decode_entry(*entry);
    if (!value) {
      return unexpected(
          RegistryError{"the registry store " + file().string() + " holds an unreadable value " + name, false});
    }
    return value;
  }

  Expected<void, RegistryError> set_value(const std::string& name, const RegistryValue& value) override {
    if (access_ != RegistryAccess::set_value) return unexpected(os_error(EACCES));
    std::lock_guard lock(owner_.mutex_);
    auto store = load(file());
    if (!store) return unexpected(store.error());
    Value* key = store->find(id_);
    if (key == nullptr) key = &store->insert_or_assign(id_, Object{});
    // A key that is no object is a store this program did not write.
    if (!key->is_object()) return unexpected(unreadable_store(file()));
    key->as_object().insert_or_assign(
        folded(name),
        Object::from_members(
            {{"name", name}, {"type", static_cast<std::uint32_t>(value.type)}, {"data", to_hex(value.data)}}));
    // The entry first: a failed write leaves the stored value as it was, so the
    // switch and what starts at log-in never disagree.
    if (is_autostart(name)) {
      if (auto written = write_autostart(owner_.paths_, value); !written) return written;
    }
    return save(file(), *store, readers_of(hive_));
  }

  Expected<void, RegistryError> delete_value(const std::string& name) override {
    if (access_ != RegistryAccess::set_value) return unexpected(os_error(EACCES));
    std::lock_guard lock(owner_.mutex_);
    auto store = load(file());
    if (!store) return unexpected(store.error());
    Value* key = store->find(id_);
    const std::string wanted = folded(name);
    const bool stored = key != nullptr && key->is_object() && key->as_object().contains(wanted);
    // The autostart entry goes first, whatever the store held: an entry left by
    // an earlier store, or put there by hand, would keep starting the program
    // at log-in; and one that cannot be removed leaves the value in place too.
    bool entry_removed = false;
    if (is_autostart(name)) {
      std::error_code ec;
      entry_removed = fs::remove(owner_.paths_.autostart_folder / "zorvelin.desktop", ec);
      if (ec) return unexpected(os_error(ec.value()));
      remove_folder_made(owner_.paths_);
    }
    if (stored) {
      std::vector<json::Member> kept;
      for (const json::Member& member : key->as_object()) {
        if (member.first != wanted) kept.push_back(member);
      }
      *key = Object::from_members(std::move(kept));
      if (auto saved = save(file(), *store, readers_of(hive_)); !saved) return saved;
    }
    if (!stored && !entry_removed) return unexpected(os_error(ENOENT));
    return {};
  }

 private:
  bool is_autostart(const std::string& name) const { return id_ == kRunKey && folded(name) == kAutostartValue; }
  const fs::path& file() const { return store_file(owner_.paths_, hive_); }

  FileRegistry& owner_;
  RegistryHive hive_;
  std::string id_;
  RegistryAccess access_;
};

FileRegistry::FileRegistry(FileRegistryPaths paths) : paths_(std::move(paths)) {}

Expected<std::unique_ptr<RegistryKey>, RegistryError> FileRegistry::open_key(RegistryHive hive, const std::string& path,
                                                                             RegistryAccess access, RegistryView) {
  const std::string id = key_id(hive, path);
  if (id != kRunKey) {
    std::lock_guard lock(mutex_);
    auto store = load(store_file(paths_, hive));
    if (!store) return unexpected(store.error());
    if (!store->contains(id)) return unexpected(os_error(ENOENT));
  }
  return std::unique_ptr<RegistryKey>(std::make_unique<FileRegistryKey>(*this, hive, id, access));
}

Expected<void, RegistryError> FileRegistry::create_key(RegistryHive hive, const std::string& path) {
  const std::string id = key_id(hive, path);
  std::lock_guard lock(mutex_);
  auto store = load(store_file(paths_, hive));
  if (!store) return unexpected(store.error());
  if (store->contains(id)) return {};
  store->insert_or_assign(id, Object{});
  return save(store_file(paths_, hive), *store, readers_of(hive));
}

}  // namespace zv
