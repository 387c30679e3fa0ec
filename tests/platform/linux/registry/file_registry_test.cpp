#include "platform/linux/registry/file_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "second_user.h"
#include "registry_values.h"
#include "small_file_system.h"
#include "process_gate.h"

namespace zv {
namespace {

namespace fs = std::filesystem;

const std::string kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using test::reg_sz;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FileRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* given = std::getenv("ZV_REGISTRY_TEST_ROOT")) {
      root_ = given;
    } else {
      root_ = fs::temp_directory_path() / ("zv-registry-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
      fs::remove_all(root_);
    }
    paths_ = paths_under(root_);
  }
  static FileRegistryPaths paths_under(const fs::path& root) {
    return {root / "config" / "zorvelin" / "registry.json", root / "config" / "autostart",
            root / "etc" / "zorvelin" / "registry.json"};
  }
  void TearDown() override {
    if (!testing::running_as_user() && !testing::in_private_mounts()) fs::remove_all(root_);
  }

  fs::path root_;
  FileRegistryPaths paths_;
};

TEST_F(FileRegistryTest, ValuesKeepTypeAndBytesAcrossInstances) {
  const std::vector<std::pair<std::string, RegistryValue>> values = {
      {"Text", reg_sz(u"C:\\Program Files\\EqualizerAPO")},
      {"Number", {RegistryValueType::dword, {0x2a, 0, 0, 0}}},
      {"Odd", {RegistryValueType::expand_string, {0x41, 0x00, 0x42}}},
      {"Empty", {RegistryValueType::binary, {}}},
  };
  {
    FileRegistry registry(paths_);
    ASSERT_TRUE(registry.create_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO"));
    auto key = registry.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::set_value);
    ASSERT_TRUE(key);
    for (const auto& [name, value] : values) ASSERT_TRUE((*key)->set_value(name, value));
  }
  FileRegistry again(paths_);
  auto key = again.open_key(RegistryHive::local_machine, "software\\equalizerapo", RegistryAccess::read);
  ASSERT_TRUE(key);
  for (const auto& [name, value] : values) {
    auto read = (*key)->get_value(name);
    ASSERT_TRUE(read) << name;
    ASSERT_TRUE(read->has_value()) << name;
    EXPECT_EQ(**read, value) << name;
  }
  // Names compare without regard to case, as in the Windows registry.
  auto folded = (*key)->get_value("NUMBER");
  ASSERT_TRUE(folded && folded->has_value());
  EXPECT_EQ((*folded)->type, RegistryValueType::dword);
}

TEST_F(FileRegistryTest, MissingKeysAndValues) {
  FileRegistry registry(paths_);
  auto missing = registry.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::read);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().not_found);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // The Run key exists before anything was written, as on Windows.
  auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
  ASSERT_TRUE(run);
  auto deleted = (*run)->delete_value("Zorvelin");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().not_found);

  auto reader = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::read);
  ASSERT_TRUE(reader);
  auto value = (*reader)->get_value("Zorvelin");
  ASSERT_TRUE(value);
  EXPECT_FALSE(value->has_value());
  // A key opened for reading takes no writes.
  EXPECT_FALSE((*reader)->set_value("Zorvelin", reg_sz(u"x")));
}

// The machine's values name what runs with administrator rights: they are kept in
// the machine's file alone, which every user reads and only the administrator writes.
TEST_F(FileRegistryTest, EachHiveKeepsItsOwnFile) {
  const std::string apo = "SOFTWARE\\EqualizerAPO";
  // A machine key in the user's file, as any program of the user can write it.
  fs::create_directories(paths_.user_store_file.parent_path());
  const std::string planted =
      R"({"hkey_local_machine\\software\\equalizerapo":{"installpath":{"data":"2f00","name":"InstallPath","type":1}}})";
  std::ofstream(paths_.user_store_file, std::ios::binary) << planted;
  struct StrictUmask {  // a strict umask must not hide the machine's file from the users
    mode_t old = ::umask(077);
    ~StrictUmask() { ::umask(old); }
  };
  std::optional<StrictUmask> strict(std::in_place);
  FileRegistry registry(paths_);
  auto seen = registry.open_key(RegistryHive::local_machine, apo, RegistryAccess::read);
  ASSERT_FALSE(seen);
  EXPECT_TRUE(seen.error().not_found);

  ASSERT_TRUE(registry.create_key(RegistryHive::local_machine, apo));
  auto machine = registry.open_key(RegistryHive::local_machine, apo, RegistryAccess::set_value);
  ASSERT_TRUE(machine);
  const auto set = (*machine)->set_value("InstallPath", reg_sz(u"/x"));
  strict.reset();
  ASSERT_TRUE(set) << set.error().message;
  auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
  ASSERT_TRUE(run);
  ASSERT_TRUE((*run)->set_value("Other", reg_sz(u"/y")));

  const std::string machine_text = read_text(paths_.machine_store_file);
  const std::string user_text = read_text(paths_.user_store_file);
  EXPECT_NE(machine_text.find("\"data\":\"2f0078000000\""), std::string::npos) << machine_text;
  EXPECT_EQ(machine_text.find("hkey_current_user"), std::string::npos) << machine_text;
  EXPECT_NE(user_text.find("\"data\":\"2f0079000000\""), std::string::npos) << user_text;
  EXPECT_EQ(user_text.find("2f0078000000"), std::string::npos) << user_text;
  auto reader = registry.open_key(RegistryHive::local_machine, apo, RegistryAccess::read);
  ASSERT_TRUE(reader);
  auto read = (*reader)->get_value("InstallPath");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, reg_sz(u"/x"));

  using fs::perms;
  const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & perms::mask; };
  EXPECT_EQ(mode(paths_.machine_store_file),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(mode(paths_.machine_store_file.parent_path()),
            perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec);
  EXPECT_EQ(mode(paths_.user_store_file.parent_path()), perms::owner_all);
}

// A machine's file the system will not let us replace: the system's error, and the
// value goes nowhere else.
// Only the administrator writes the machine's values: a user's copy is refused
// with the system's text, and the store stays as it was.
TEST_F(FileRegistryTest, ARefusedMachineWriteIsTheSystemsError) {
  const std::string apo = "SOFTWARE\\EqualizerAPO";
  if (testing::running_as_user()) {
    FileRegistry registry(paths_);
    auto key = registry.open_key(RegistryHive::local_machine, apo, RegistryAccess::set_value);
    ASSERT_TRUE(key);
    auto set = (*key)->set_value("InstallPath", reg_sz(u"/x"));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "Permission denied (os error 13)");
    EXPECT_FALSE(set.error().not_found);
    return;
  }
  const auto user = testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to act as another user";
  FileRegistry registry(paths_);
  ASSERT_TRUE(registry.create_key(RegistryHive::local_machine, apo));
  const std::string before = read_text(paths_.machine_store_file);
  ASSERT_EQ(testing::rerun_as(*user, {"ZV_REGISTRY_TEST_ROOT=" + root_.string()}), 0);
  EXPECT_EQ(read_text(paths_.machine_store_file), before);
  EXPECT_FALSE(fs::exists(paths_.user_store_file));
  std::vector<fs::path> entries(fs::directory_iterator(paths_.machine_store_file.parent_path()), {});
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<fs::path>{paths_.machine_store_file, paths_.machine_store_file.string() + ".lock"}));
}

// The elevated copy (root, acting for the user pkexec names) is handed the
// user's folders: what it writes there stays the user's, so the user's own copy
// goes on reading and changing its settings. The machine's store stays the
// administrator's.
TEST_F(FileRegistryTest, AnElevatedCopyLeavesTheUsersFilesTheUsers) {
  const std::string settings = "Software\\Zorvelin";
  if (testing::running_as_user()) {
    FileRegistry registry(paths_);
    auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::read);
    ASSERT_TRUE(run);
    auto value = (*run)->get_value("Zorvelin");
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_TRUE(value->has_value()) << "autostart reads as off";
    auto writable = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
    ASSERT_TRUE(writable);
    auto removed = (*writable)->delete_value("Zorvelin");
    EXPECT_TRUE(removed) << removed.error().message;
    auto set = (*writable)->set_value("Zorvelin", reg_sz(u"\"/opt/zorvelin/zorvelin\""));
    EXPECT_TRUE(set) << set.error().message;
    auto key = registry.open_key(RegistryHive::current_user, settings, RegistryAccess::set_value);
    ASSERT_TRUE(key);
    auto theme = (*key)->set_value("Theme", reg_sz(u"light"));
    EXPECT_TRUE(theme) << theme.error().message;
    return;
  }
  const auto user = testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to act as another user";
  // pkexec names the user in PKEXEC_UID, sudo in SUDO_UID.
  const fs::path top = root_;
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
    SCOPED_TRACE(variable);
    root_ = top / variable;
    paths_ = paths_under(root_);
    // The user's configuration folder and store, as the user's own copy left them.
    fs::create_directories(paths_.user_store_file.parent_path());
    {
      FileRegistry registry(paths_);
      ASSERT_TRUE(registry.create_key(RegistryHive::current_user, settings));
      ASSERT_TRUE(registry.create_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO"));
    }
    for (const fs::path& p : {root_, root_ / "config", paths_.user_store_file.parent_path(), paths_.user_store_file}) {
      ASSERT_EQ(::chown(p.c_str(), user->uid, user->gid), 0) << p;
    }

    ::setenv(variable, std::to_string(user->uid).c_str(), 1);
    {
      FileRegistry registry(paths_);
      auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
      ASSERT_TRUE(run);
      EXPECT_TRUE((*run)->set_value("Zorvelin", reg_sz(u"\"/opt/zorvelin/zorvelin\"")));
      auto key = registry.open_key(RegistryHive::current_user, settings, RegistryAccess::set_value);
      ASSERT_TRUE(key);
      EXPECT_TRUE((*key)->set_value("Theme", reg_sz(u"dark")));
      auto machine =
          registry.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::set_value);
      ASSERT_TRUE(machine);
      EXPECT_TRUE((*machine)->set_value("InstallPath", reg_sz(u"/opt/eqapo")));
    }
    ::unsetenv(variable);

    auto owner_of = [](const fs::path& p) {
      struct stat info {};
      EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
      return info.st_uid;
    };
    const fs::path entry = paths_.autostart_folder / "zorvelin.desktop";
    for (const fs::path& p : {paths_.user_store_file, paths_.autostart_folder, entry,
                              paths_.user_store_file.parent_path() / "autostart-folder-made"}) {
      EXPECT_EQ(owner_of(p), user->uid) << p;
    }
    EXPECT_EQ(fs::status(paths_.user_store_file).permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(owner_of(paths_.machine_store_file), 0u);
    ASSERT_EQ(testing::rerun_as(*user, {"ZV_REGISTRY_TEST_ROOT=" + root_.string()}), 0);
    EXPECT_TRUE(fs::exists(entry));
  }
  root_ = top;
}

// Every file below `folder` with its bytes (a link by its target), to tell
// whether anything there changed.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const fs::path& p = entry.path();
    if (fs::is_symlink(fs::symlink_status(p))) out[p.string()] = "-> " + fs::read_symlink(p).string();
    else if (fs::is_directory(fs::symlink_status(p))) out[p.string()] = "folder";
    else out[p.string()] = read_text(p);
  }
  return out;
}

// An elevated copy acting for a user (pkexec's PKEXEC_UID, sudo's SUDO_UID)
// finds on the way to that user's files whatever the user put there: links the
// user made (as that user) at the store's name, at the note beside it and at
// the autostart entry (dangling, towards a file the administrator's folder
// lacks, as /etc/nologin), at the configuration folder and at the autostart
// folder, and a folder of the administrator's among the user's. Nothing is
// written or removed through any of them: the write is refused with the
// system's text, and the administrator's folder stays as it was.
TEST_F(FileRegistryTest, AnElevatedCopyFollowsNoLinkOfTheUsers) {
  const auto user = testing::test_user("zv-tester");
  if (!user) GTEST_SKIP() << "needs root to act as another user";
  enum class Write { theme, autostart_on, autostart_off };
  struct Attack {
    const char* what;
    std::string plant;  // run as the user in the user's folder $R, with the administrator's $A
    bool admins_folder_inside = false;
    Write write;
    std::optional<std::string> refusal;  // the error text; none where the write itself may go on
  };
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  const std::string denied = "Permission denied (os error 13)";
  const Attack attacks[] = {
      {"a link at the store's name",
       "mkdir -p $R/config/zorvelin; ln -s $A/registry.json $R/config/zorvelin/registry.json", false, Write::theme,
       loop},
      {"a dangling link at the note beside the store",
       "mkdir -p $R/config/zorvelin; ln -s $A/nologin $R/config/zorvelin/autostart-folder-made", false,
       Write::autostart_on, std::nullopt},
      {"a dangling link at the autostart entry",
       "mkdir -p $R/config/autostart; ln -s $A/nologin $R/config/autostart/zorvelin.desktop", false,
       Write::autostart_on, loop},
      {"the configuration folder a link", "ln -s $A $R/config", false, Write::theme, loop},
      {"the configuration folder a link, autostart", "ln -s $A $R/config", false, Write::autostart_on, loop},
      {"the autostart folder a link", "mkdir -p $R/config/zorvelin; ln -s $A/autostart $R/config/autostart", false,
       Write::autostart_on, loop},
      {"the autostart folder a link, removing", "mkdir -p $R/config/zorvelin; ln -s $A/autostart $R/config/autostart",
       false, Write::autostart_off, loop},
      {"a folder of the administrator's among the user's", "mkdir -p $R/config", true, Write::theme, denied},
  };
  const fs::path top = root_;
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
    for (const Attack& attack : attacks) {
      SCOPED_TRACE(std::string(variable) + ": " + attack.what);
      const fs::path here = top / (std::string(variable) + "-" + std::to_string(&attack - attacks));
      const fs::path users = here / "user";
      const fs::path admins = here / "admin";
      fs::create_directories(admins / "zorvelin");
      fs::create_directories(admins / "autostart");
      std::ofstream(admins / "registry.json") << "{\"root\":{}}\n";
      std::ofstream(admins / "autostart" / "zorvelin.desktop") << "[Desktop Entry]\n";
      fs::create_directories(users);
      ASSERT_EQ(::chown(users.c_str(), user->uid, user->gid), 0);
      ASSERT_EQ(testing::shell_as(*user, attack.plant, {"R=" + users.string(), "A=" + admins.string()}), 0);
      if (attack.admins_folder_inside) fs::create_directories(users / "config" / "zorvelin");
      const auto before = contents_of(admins);
      const FileRegistryPaths paths = paths_under(users);

      ::setenv(variable, std::to_string(user->uid).c_str(), 1);
      Expected<void, RegistryError> written;
      {
        FileRegistry registry(paths);
        if (attack.write == Write::theme) {
          auto key = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
          ASSERT_TRUE(key);
          written = (*key)->set_value("Theme", reg_sz(u"dark"));
        } else {
          auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
          ASSERT_TRUE(run);
          written = attack.write == Write::autostart_on
                        ? (*run)->set_value("Zorvelin", reg_sz(u"\"/opt/zorvelin/zorvelin\""))
                        : (*run)->delete_value("Zorvelin");
        }
      }
      ::unsetenv(variable);

      if (attack.refusal) {
        EXPECT_FALSE(written);
        if (!written) EXPECT_EQ(written.error().message, *attack.refusal);
      }
      EXPECT_EQ(contents_of(admins), before);
      EXPECT_FALSE(fs::exists(admins / "nologin"));
    }
  }
}

// Two copies at once (the user's own and the elevated one, or two starts),
// each setting its own value 1,500 times: no value ever goes back, as a reader
// watching the store meanwhile sees, and each ends as its copy last wrote it.
TEST_F(FileRegistryTest, TwoCopiesAtOnceLoseNoChange) {
  constexpr std::uint32_t kCalls = 1500;
  const std::string settings = "Software\\Zorvelin";
  fs::create_directories(paths_.user_store_file.parent_path());
  {
    FileRegistry registry(paths_);
    ASSERT_TRUE(registry.create_key(RegistryHive::current_user, settings));
  }
  auto number = [](std::uint32_t n) {
    return RegistryValue{RegistryValueType::dword,
                         {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)}};
  };
  auto counter_of = [](const std::optional<RegistryValue>& value) -> std::uint32_t {
    if (!value || value->data.size() != 4) return 0;
    const auto& d = value->data;
    return d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
  };
  // Both copies start on the same signal, so that they overlap from their first call.
  zv::testing::ProcessGate gate(3);
  ASSERT_TRUE(gate.ready());
  const char* names[] = {"CopyA", "CopyB"};
  std::vector<pid_t> copies;
  for (const char* name : names) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FileRegistry registry(paths_);
      auto key = registry.open_key(RegistryHive::current_user, settings, RegistryAccess::set_value);
      gate.wait();
      int failed = key ? 0 : 1;
      for (std::uint32_t n = 1; key && n <= kCalls; ++n) {
        if (!(*key)->set_value(name, number(n))) ++failed;
      }
      ::_exit(failed == 0 ? 0 : 1);
    }
    copies.push_back(child);
  }
  gate.wait();
  FileRegistry reader(paths_);
  std::uint32_t seen[2] = {0, 0};
  int went_back = 0;
  int unreadable = 0;
  int running = 2;
  while (running > 0) {
    auto key = reader.open_key(RegistryHive::current_user, settings, RegistryAccess::read);
    for (int i = 0; key && i < 2; ++i) {
      auto value = (*key)->get_value(names[i]);
      if (!value) {
        ++unreadable;
        continue;
      }
      const std::uint32_t now = counter_of(*value);
      if (now < seen[i]) ++went_back;
      seen[i] = std::max(seen[i], now);
    }
    if (!key) ++unreadable;
    for (pid_t& copy : copies) {
      int status = 0;
      if (copy > 0 && ::waitpid(copy, &status, WNOHANG) == copy) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        copy = -1;
        --running;
      }
    }
  }
  EXPECT_EQ(went_back, 0);
  EXPECT_EQ(unreadable, 0);
  auto key = reader.open_key(RegistryHive::current_user, settings, RegistryAccess::read);
  ASSERT_TRUE(key);
  for (const char* name : names) {
    auto value = (*key)->get_value(name);
    ASSERT_TRUE(value);
    EXPECT_EQ(counter_of(*value), kCalls) << name;
  }
}

// A full disk, with no room for another byte or another file: a write answers
// the system's text, and every value the store held is still there.
TEST_F(FileRegistryTest, AFullDiskKeepsEveryValue) {
  if (testing::in_private_mounts()) {
    ASSERT_TRUE(fs::create_directories(root_ / "config"));
    testing::SmallFileSystem small(root_ / "config", 512 * 1024, 32);
    ASSERT_TRUE(small.mounted()) << small.error();
    FileRegistry registry(paths_);
    ASSERT_TRUE(registry.create_key(RegistryHive::current_user, "Software\\Zorvelin"));
    auto key = registry.open_key(RegistryHive::current_user, "Software\\Zorvelin", RegistryAccess::set_value);
    ASSERT_TRUE(key);
    const std::u16string big(20000, u'v');
    ASSERT_TRUE((*key)->set_value("Kept", reg_sz(big)));
    const std::string before = read_text(paths_.user_store_file);
    ASSERT_TRUE(testing::fill_blocks(root_ / "config" / "filler"));
    ASSERT_TRUE(testing::fill_inodes(root_ / "config", "empty-"));
    auto set = (*key)->set_value("More", reg_sz(big + big));
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "No space left on device (os error 28)");
    EXPECT_TRUE(read_text(paths_.user_store_file) == before);
    auto reader = registry.open_key(RegistryHive::current_user, "Software\\Zorvelin", RegistryAccess::read);
    ASSERT_TRUE(reader);
    auto kept = (*reader)->get_value("Kept");
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_TRUE(**kept == reg_sz(big));
    return;
  }
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  fs::create_directories(root_);
  EXPECT_EQ(testing::rerun_in_private_mounts({"ZV_REGISTRY_TEST_ROOT=" + root_.string()}), 0);
}

TEST_F(FileRegistryTest, UnreadableStoreIsAnErrorNotAnEmptyRegistry) {
  fs::create_directories(paths_.user_store_file);  // a folder where the file belongs
  FileRegistry registry(paths_);
  auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::read);
  ASSERT_TRUE(run);
  EXPECT_FALSE((*run)->get_value("Zorvelin"));
}

// Stores this program did not write: each one fails where it is read, with the
// store's or the value's text, and is left as it was.
TEST_F(FileRegistryTest, DamagedStoresAreErrors) {
  // The key's name as the store's JSON text spells it.
  const std::string key = R"(hkey_local_machine\\software\\equalizerapo)";
  struct Case {
    const char* label;
    std::string store;
    bool value_is_read;  // the store opens and only the value is unreadable
  };
  const Case cases[] = {
      {"not JSON", "{\"" + key + "\": ", false},
      {"an array", "[]", false},
      {"type missing", "{\"" + key + "\": {\"path\": {\"data\": \"41\"}}}", true},
      {"negative type", "{\"" + key + "\": {\"path\": {\"data\": \"41\", \"type\": -1}}}", true},
      {"type too large", "{\"" + key + "\": {\"path\": {\"data\": \"41\", \"type\": 4294967296}}}", true},
      {"data not hex", "{\"" + key + "\": {\"path\": {\"data\": \"4g\", \"type\": 1}}}", true},
      {"data a number", "{\"" + key + "\": {\"path\": {\"data\": 41, \"type\": 1}}}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::create_directories(paths_.machine_store_file.parent_path());
    std::ofstream(paths_.machine_store_file, std::ios::binary | std::ios::trunc) << c.store;
    FileRegistry registry(paths_);
    auto opened = registry.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::read);
    if (!c.value_is_read) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message,
                "the registry store " + paths_.machine_store_file.string() + " is not readable");
      continue;
    }
    ASSERT_TRUE(opened);
    auto value = (*opened)->get_value("Path");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().message,
              "the registry store " + paths_.machine_store_file.string() + " holds an unreadable value Path");
    EXPECT_EQ(read_text(paths_.machine_store_file), c.store);
  }
  // A key that is no object takes no value.
  std::ofstream(paths_.machine_store_file, std::ios::binary | std::ios::trunc) << "{\"" << key << "\": \"x\"}";
  FileRegistry registry(paths_);
  auto writer = registry.open_key(RegistryHive::local_machine, "SOFTWARE\\EqualizerAPO", RegistryAccess::set_value);
  ASSERT_TRUE(writer);
  auto set = (*writer)->set_value("Path", reg_sz(u"x"));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message, "the registry store " + paths_.machine_store_file.string() + " is not readable");
  EXPECT_EQ(read_text(paths_.machine_store_file), "{\"" + key + "\": \"x\"}");
}

TEST_F(FileRegistryTest, AutostartValueWritesAndRemovesTheDesktopEntry) {
  FileRegistry registry(paths_);
  auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
  ASSERT_TRUE(run);
  const fs::path entry = paths_.autostart_folder / "zorvelin.desktop";

  ASSERT_TRUE((*run)->set_value("Other", reg_sz(u"\"/usr/bin/other\"")));
  EXPECT_FALSE(fs::exists(entry));

  ASSERT_TRUE((*run)->set_value("Zorvelin", reg_sz(u"\"/opt/zorvelin/bin/zorvelin\"")));
  const std::string text = read_text(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/zorvelin/bin/zorvelin\"\n"), std::string::npos) << text;

  // A value that is not text cannot start anything: no entry.
  ASSERT_TRUE((*run)->set_value("Zorvelin", {RegistryValueType::dword, {1, 0, 0, 0}}));
  EXPECT_FALSE(fs::exists(entry));

  ASSERT_TRUE((*run)->set_value("Zorvelin", reg_sz(u"\"/opt/zorvelin/bin/zorvelin\"")));
  ASSERT_TRUE(fs::exists(entry));
  ASSERT_TRUE((*run)->delete_value("ZORVELIN"));
  EXPECT_FALSE(fs::exists(entry));
}

// The autostart folder goes with the program's entry only when the program made it
// and nothing else was put into it meanwhile.
TEST_F(FileRegistryTest, AutostartFolderTheProgramMadeGoesWithItsEntry) {
  struct Case {
    const char* label;
    bool folder_there_before;
    bool other_file_meanwhile;
    bool folder_left;
  };
  const Case cases[] = {
      {"made by the program, then empty", false, false, false},
      {"the user's own folder", true, false, true},
      {"made by the program, another entry put in", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(paths_.autostart_folder);
    fs::remove_all(paths_.user_store_file.parent_path());
    if (c.folder_there_before) fs::create_directories(paths_.autostart_folder);
    FileRegistry registry(paths_);
    auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
    ASSERT_TRUE(run);
    for (int round = 0; round < 2; ++round) {  // the second round finds the folder of the first gone
      ASSERT_TRUE((*run)->set_value("Zorvelin", reg_sz(u"\"/opt/zorvelin/bin/zorvelin\"")));
      ASSERT_TRUE(fs::exists(paths_.autostart_folder / "zorvelin.desktop"));
      if (c.other_file_meanwhile) std::ofstream(paths_.autostart_folder / "other.desktop") << "[Desktop Entry]\n";
      ASSERT_TRUE((*run)->delete_value("Zorvelin"));
      EXPECT_FALSE(fs::exists(paths_.autostart_folder / "zorvelin.desktop"));
      EXPECT_EQ(fs::exists(paths_.autostart_folder), c.folder_left);
      if (c.other_file_meanwhile) EXPECT_TRUE(fs::exists(paths_.autostart_folder / "other.desktop"));
    }
  }
}

// The entry's Exec line runs at every log-in. It is written before the store, so
// a failed write leaves the switch as it was; it is readable by all and written
// by the user alone whatever the umask; and a link in its place is refused, not
// written through.
TEST_F(FileRegistryTest, TheAutostartEntryIsWrittenFirstPrivatelyAndNeverThroughALink) {
  const fs::path entry = paths_.autostart_folder / "zorvelin.desktop";
  const fs::path elsewhere = root_ / "elsewhere";
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool succeeds;
    std::string error;
  };
  const Case cases[] = {
      {"the entry's folder is a file",
       [&] {
         fs::create_directories(paths_.autostart_folder.parent_path());
         std::ofstream(paths_.autostart_folder) << "x";
       },
       false, "Not a directory (os error 20)"},
      {"a link in the entry's place",
       [&] {
         fs::create_directories(paths_.autostart_folder);
         std::ofstream(elsewhere) << "kept";
         fs::create_symlink(elsewhere, entry);
       },
       false, "Too many levels of symbolic links (os error 40)"},
      {"an entry open to all from before",
       [&] {
         fs::create_directories(paths_.autostart_folder);
         std::ofstream(entry) << "[Desktop Entry]\n";
         fs::permissions(entry, fs::perms::all);
       },
       true, ""},
      {"a new entry under umask 000", [] {}, true, ""},
  };
  const mode_t old_umask = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_);
    c.prepare();
    FileRegistry registry(paths_);
    auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
    ASSERT_TRUE(run);
    auto set = (*run)->set_value("Zorvelin", reg_sz(u"\"/opt/zorvelin/bin/zorvelin\""));
    auto read = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::read);
    ASSERT_TRUE(read);
    auto value = (*read)->get_value("Zorvelin");
    ASSERT_TRUE(value);
    EXPECT_EQ(value->has_value(), c.succeeds);
    if (!c.succeeds) {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message, c.error);
      if (fs::exists(elsewhere)) EXPECT_EQ(read_text(elsewhere), "kept");
      continue;
    }
    ASSERT_TRUE(set) << set.error().message;
    EXPECT_NE(read_text(entry).find("\nExec=\"/opt/zorvelin/bin/zorvelin\"\n"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::lstat(entry.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
  }
  ::umask(old_umask);
}

// An entry without a stored value (left by an earlier store, or made by hand)
// still starts the program at log-in: removing the value removes it too.
TEST_F(FileRegistryTest, RemovingAutostartRemovesAnEntryTheStoreDoesNotHold) {
  const fs::path entry = paths_.autostart_folder / "zorvelin.desktop";
  fs::create_directories(paths_.autostart_folder);
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=\"/old/zorvelin\"\n";
  FileRegistry registry(paths_);
  auto run = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::set_value);
  ASSERT_TRUE(run);
  ASSERT_TRUE((*run)->set_value("Other", reg_sz(u"\"/usr/bin/other\"")));

  auto removed = (*run)->delete_value("Zorvelin");
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(fs::exists(entry));
  // The store's other values stay; with neither value nor entry left it is "not found".
  auto other = registry.open_key(RegistryHive::current_user, kRun, RegistryAccess::read);
  ASSERT_TRUE(other);
  auto kept = (*other)->get_value("Other");
  ASSERT_TRUE(kept && kept->has_value());
  auto again = (*run)->delete_value("Zorvelin");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().not_found);
}

TEST(AutostartExecLine, QuotesThePathForTheDesktopEntryFormat) {
  struct Case {
    std::string run_command;
    std::string exec;
  };
  const Case cases[] = {
      {"\"/opt/zorvelin/zorvelin\"", "\"/opt/zorvelin/zorvelin\""},
      {"/opt/zorvelin/zorvelin", "\"/opt/zorvelin/zorvelin\""},
      {"\"/home/a b/zorvelin\"", "\"/home/a b/zorvelin\""},
      // Inside quotes " ` $ \ get a backslash; the file format then doubles every backslash.
      {"\"/x/$HOME/`id`/q\\\"/z\"", "\"/x/\\\\$HOME/\\\\`id\\\\`/q\\\\\\\\\\\\\"/z\""},
      // A field code would be expanded by the session: written as %%.
      {"\"/x/100%/zorvelin\"", "\"/x/100%%/zorvelin\""},
  };
  for (const Case& c : cases) EXPECT_EQ(autostart_exec_line(c.run_command), c.exec) << c.run_command;
}

// Sets the variables for one case and puts the old values back.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(DefaultFileRegistryPaths, FollowTheUsersConfigurationFolder) {
  struct Case {
    const char* xdg_config_home;
    const char* home;
    const char* tmpdir;
    fs::path config;
  };
  const Case cases[] = {
      {"/x/config", "/home/u", "/tmp", "/x/config"},
      {"relative/config", "/home/u", "/tmp", "/home/u/.config"},  // only an absolute XDG_CONFIG_HOME counts
      {nullptr, "/home/u", "/tmp", "/home/u/.config"},
      // No home at all: the temporary folder, even one that is not there yet.
      {nullptr, nullptr, "/nonexistent-zv-tmp", "/nonexistent-zv-tmp/zorvelin-config"},
  };
  for (const Case& c : cases) {
    ScopedEnv env{{"XDG_CONFIG_HOME", c.xdg_config_home}, {"HOME", c.home}, {"TMPDIR", c.tmpdir}};
    const FileRegistryPaths paths = default_file_registry_paths();
    EXPECT_EQ(paths.user_store_file, c.config / "zorvelin" / "registry.json") << c.config;
    EXPECT_EQ(paths.autostart_folder, c.config / "autostart") << c.config;
    // The machine's file is the system's, wherever the user's configuration lives.
    EXPECT_EQ(paths.machine_store_file, "/etc/zorvelin/registry.json") << c.config;
  }
}

}  // namespace
}  // namespace zv
