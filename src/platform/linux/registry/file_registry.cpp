#include "platform/linux/registry/file_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

#include "base/file_lock.h"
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

// The folder a hive's file lies in: the user's opened as an elevated copy must
// reach it (see OpenedFolder::open_for_user), the machine's, which is the
// administrator's own, as named. path() is where its files are named.
class StoreFolder {
 public:
  static Expected<StoreFolder, int> open(const fs::path& file, RegistryHive hive, bool make_missing) {
    if (hive == RegistryHive::current_user) {
      auto opened = OpenedFolder::open_for_user(file.parent_path(), make_missing);
      if (!opened) return unexpected(opened.error());
      return StoreFolder(std::move(*opened));
    }
    if (make_missing) {
      if (const std::error_code failed = create_folders(file.parent_path())) return unexpected(failed.value());
    }
    return StoreFolder(file.parent_path());
  }
  const fs::path& path() const { return opened_ ? opened_->path() : named_; }

 private:
  explicit StoreFolder(OpenedFolder opened) : opened_(std::move(opened)) {}
  explicit StoreFolder(fs::path named) : named_(std::move(named)) {}
  std::optional<OpenedFolder> opened_;
  fs::path named_;
};

// What an elevated copy writes or reads for its user never goes through a link
// the user put at the file's name.
FinalLink final_link_of(RegistryHive hive) {
  return hive == RegistryHive::current_user && elevated_for_user() ? FinalLink::refuse : FinalLink::follow;
}

// The whole store; a missing file (or folder) is an empty store.
Expected<Object, RegistryError> load(const fs::path& file, FinalLink link) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (link == FinalLink::refuse ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int code = errno;
    if (code == ENOENT) return Object{};
    return unexpected(os_error(code));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return unexpected(unreadable_store(file));
  }
  std::string text;
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return unexpected(os_error(code));
    }
    if (n == 0) break;
    text.append(piece, static_cast<std::size_t>(n));
  }
  ::close(fd);
  auto store = json::parse_json(text);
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

// Written beside and renamed over, so a crash never leaves half a store. `folder`
// is the store's folder as StoreFolder::open opened it.
Expected<void, RegistryError> save(const StoreFolder& folder, const fs::path& file, const Object& store,
                                   StoreReaders readers, FinalLink link) {
  const bool shared = readers == StoreReaders::everyone;
  if (!shared) ::chmod(folder.path().c_str(), 0700);
  std::string text;
  json::write_compact_json(text, Value(store));
  text.push_back('\n');
  // Whatever the umask, and whatever an earlier file had: a machine store only
  // the administrator could read would leave every user's copy without the
  // machine's values, and the user's store is the user's alone.
  FileReplacement how;
  how.mode = shared ? 0644 : 0600;
  how.mode_always = true;
  how.link = link;
  if (const std::error_code failed = replace_file(folder.path() / file.filename(), text, how)) {
    return unexpected(os_error(failed.value()));
  }
  return {};
}

// A hive's store, changed by one writer at a time, of this process or another:
// the lock file beside the store is held from before the store is read until
// after the changed one is in place, so no copy saves over a change it did not
// see. The folder is made when missing and `make_missing`.
struct StoreChange {
  StoreFolder folder;
  FileLock lock;
  Object store;
};

Expected<StoreChange, RegistryError> begin_change(const fs::path& file, RegistryHive hive, bool make_missing) {
  std::error_code ec;
  const bool made = make_missing && hive == RegistryHive::local_machine && !fs::exists(file.parent_path(), ec);
  auto folder = StoreFolder::open(file, hive, make_missing);
  if (!folder) return unexpected(os_error(folder.error()));
  // Every user reads the machine's store.
  if (made) ::chmod(folder->path().c_str(), 0755);
  auto lock = FileLock::acquire(folder->path() / (file.filename().string() + ".lock"), true, FinalLink::refuse);
  if (!lock) return unexpected(os_error(lock.error().value()));
  auto store = load(folder->path() / file.filename(), final_link_of(hive));
  if (!store) return unexpected(store.error());
  return StoreChange{std::move(*folder), std::move(*lock), std::move(*store)};
}

// The store as it is now, for reading: no lock, since every save puts a whole
// store in place at once.
Expected<Object, RegistryError> read_store(const fs::path& file, RegistryHive hive) {
  auto folder = StoreFolder::open(file, hive, false);
  if (!folder) {
    if (folder.error() == ENOENT) return Object{};
    return unexpected(os_error(folder.error()));
  }
  return load(folder->path() / file.filename(), final_link_of(hive));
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

constexpr const char* kEntryName = "zorvelin.desktop";

// Beside the user's store: the autostart folder was made by this program, so it goes
// again once the program's entry is its last content.
constexpr const char* kFolderMadeNote = "autostart-folder-made";

// The autostart folder, reached as the user's store is (see StoreFolder).
Expected<StoreFolder, int> open_autostart_folder(const FileRegistryPaths& paths, bool make_missing) {
  return StoreFolder::open(paths.autostart_folder / kEntryName, RegistryHive::current_user, make_missing);
}

// After the entry went: the folder this program made, when it holds nothing else.
// `store` is the user's store folder, none when it is not there.
void remove_folder_made(const FileRegistryPaths& paths, const StoreFolder* store) {
  if (store == nullptr) return;
  const fs::path note = store->path() / kFolderMadeNote;
  struct stat info {};
  if (::lstat(note.c_str(), &info) != 0) return;
  auto parent = StoreFolder::open(paths.autostart_folder, RegistryHive::current_user, false);
  if (!parent) return;
  // Not recursive: a folder that holds anything else stays; nor is a link
  // followed.
  const fs::path folder = parent->path() / paths.autostart_folder.filename();
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) ::unlink(note.c_str());
}

// Removes the entry; whether there was one. A folder that is not there (or a
// file in its place) holds no entry either.
Expected<bool, RegistryError> remove_autostart(const FileRegistryPaths& paths, const StoreFolder* store) {
  bool removed = false;
  auto folder = open_autostart_folder(paths, false);
  if (!folder) {
    if (folder.error() != ENOENT && folder.error() != ENOTDIR) return unexpected(os_error(folder.error()));
  } else if (::unlink((folder->path() / kEntryName).c_str()) == 0) {
    removed = true;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return unexpected(os_error(errno));
  }
  remove_folder_made(paths, store);
  return removed;
}

Expected<void, RegistryError> write_autostart(const FileRegistryPaths& paths, const RegistryValue& value,
                                              const StoreFolder& store) {
  if (!is_text_type(value.type)) {
    auto removed = remove_autostart(paths, &store);
    if (!removed) return unexpected(removed.error());
    return {};
  }
  std::error_code ec;
  const bool existed = fs::exists(paths.autostart_folder, ec);
  auto folder = open_autostart_folder(paths, true);
  if (!folder) return unexpected(os_error(folder.error()));
  FileReplacement how;
  how.link = FinalLink::refuse;
  if (!existed) (void)replace_file(store.path() / kFolderMadeNote, "", how);
  const std::string text =
      "[Desktop Entry]\nType=Application\nName=澜岑\nExec=" + autostart_exec_line(registry_text_of(value)) +
      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  how.mode = 0644;
  how.mode_always = true;
  if (const std::error_code failed = replace_file(folder->path() / kEntryName, text, how)) {
    return unexpected(os_error(failed.value()));
  }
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
    auto store = read_store(file(), hive_);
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
    auto change = begin_change(file(), hive_, true);
    if (!change) return unexpected(change.error());
    Object& store = change->store;
    Value* key = store.find(id_);
    if (key == nullptr) key = &store.insert_or_assign(id_, Object{});
    // A key that is no object is a store this program did not write.
    if (!key->is_object()) return unexpected(unreadable_store(file()));
    key->as_object().insert_or_assign(
        folded(name),
        Object::from_members(
            {{"name", name}, {"type", static_cast<std::uint32_t>(value.type)}, {"data", to_hex(value.data)}}));
    // The entry first: a failed write leaves the stored value as it was, so the
    // switch and what starts at log-in never disagree.
    if (is_autostart(name)) {
      if (auto written = write_autostart(owner_.paths_, value, change->folder); !written) return written;
    }
    return save(change->folder, file(), store, readers_of(hive_), final_link_of(hive_));
  }

  Expected<void, RegistryError> delete_value(const std::string& name) override {
    if (access_ != RegistryAccess::set_value) return unexpected(os_error(EACCES));
    std::lock_guard lock(owner_.mutex_);
    // No store folder, no store: nothing to change but the entry.
    auto change = begin_change(file(), hive_, false);
    if (!change && !change.error().not_found) return unexpected(change.error());
    Value* key = change ? change->store.find(id_) : nullptr;
    const std::string wanted = folded(name);
    const bool stored = key != nullptr && key->is_object() && key->as_object().contains(wanted);
    // The autostart entry goes first, whatever the store held: an entry left by
    // an earlier store, or put there by hand, would keep starting the program
    // at log-in; and one that cannot be removed leaves the value in place too.
    bool entry_removed = false;
    if (is_autostart(name)) {
      auto removed = remove_autostart(owner_.paths_, change ? &change->folder : nullptr);
      if (!removed) return unexpected(removed.error());
      entry_removed = *removed;
    }
    if (stored) {
      std::vector<json::Member> kept;
      for (const json::Member& member : key->as_object()) {
        if (member.first != wanted) kept.push_back(member);
      }
      *key = Object::from_members(std::move(kept));
      if (auto saved = save(change->folder, file(), change->store, readers_of(hive_), final_link_of(hive_)); !saved)
        return saved;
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
    auto store = read_store(store_file(paths_, hive), hive);
    if (!store) return unexpected(store.error());
    if (!store->contains(id)) return unexpected(os_error(ENOENT));
  }
  return std::unique_ptr<RegistryKey>(std::make_unique<FileRegistryKey>(*this, hive, id, access));
}

Expected<void, RegistryError> FileRegistry::create_key(RegistryHive hive, const std::string& path) {
  const std::string id = key_id(hive, path);
  std::lock_guard lock(mutex_);
  auto change = begin_change(store_file(paths_, hive), hive, true);
  if (!change) return unexpected(change.error());
  if (change->store.contains(id)) return {};
  change->store.insert_or_assign(id, Object{});
  return save(change->folder, store_file(paths_, hive), change->store, readers_of(hive), final_link_of(hive));
}

}  // namespace zv
