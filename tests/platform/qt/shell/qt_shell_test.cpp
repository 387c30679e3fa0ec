#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QUrl>
#include <thread>

#include "platform/qt/shell/internal.h"
#include "platform/qt/shell/single_instance.h"

namespace zv::qt {
namespace {

TEST(OwnOrigin, OnlyZorvelinLocalhost) {
  const std::pair<const char*, bool> cases[] = {
      {"zorvelin://localhost/index.html", true},
      {"zorvelin://localhost/", true},
      {"zorvelin://localhost/assets/a.js?x=1#y", true},
      {"zorvelin://LOCALHOST/index.html", true},  // host names are case-insensitive; QUrl lowers them
      {"zorvelin://localhost:8080/index.html", false},
      {"zorvelin://user@localhost/index.html", false},
      {"zorvelin://localhost.evil.example/", false},
      {"zorvelin://evil.example/", false},
      {"http://localhost/index.html", false},
      {"https://www.zorvelin.com/", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"file:///etc/passwd", false},
  };
  for (const auto& [url, own] : cases) EXPECT_EQ(is_own_origin(QUrl(QString::fromUtf8(url))), own) << url;
}

TEST(BridgeArguments, JsonKindsAreKept) {
  const json::Value args = arguments_from_json(
      R"({"b":true,"u":5,"n":-3,"f":1.5,"s":"澜岑","a":[1,"x",null],"o":{"z":1,"a":2},"big":18446744073709551615})");
  ASSERT_TRUE(args.is_object());
  const auto& object = args.as_object();
  EXPECT_TRUE(object.find("b")->as_bool());
  EXPECT_TRUE(object.find("u")->is_unsigned());
  EXPECT_EQ(object.find("u")->as_unsigned(), 5u);
  EXPECT_TRUE(object.find("n")->is_signed());
  EXPECT_EQ(object.find("n")->as_signed(), -3);
  EXPECT_TRUE(object.find("f")->is_float());
  EXPECT_EQ(object.find("s")->as_string(), "澜岑");
  EXPECT_EQ(object.find("a")->as_array().size(), 3u);
  EXPECT_TRUE(object.find("a")->as_array()[2].is_null());
  EXPECT_EQ(object.find("o")->as_object().members().front().first, "a");  // keys in byte order
  EXPECT_TRUE(object.find("big")->is_number());
  // Not JSON, or not an object: every key of the command then counts as missing.
  EXPECT_TRUE(arguments_from_json("{not json").is_null());
  EXPECT_TRUE(arguments_from_json("").is_null());
  EXPECT_TRUE(arguments_from_json("[1,2]").is_array());
}

TEST(SingleInstanceMessage, RoundTrip) {
  const SecondInstanceMessage message{{"zorvelin", "--x", "a b", "澜岑", ""}, "/home/a b"};
  SecondInstanceMessage back;
  ASSERT_TRUE(decode_message(encode_message(message), back));
  EXPECT_EQ(back.args, message.args);
  EXPECT_EQ(back.working_directory, message.working_directory);
  for (const char* bad : {"", "{}", "{\"args\":[1],\"cwd\":\"/\"}", "{\"args\":[],\"cwd\":5}", "[]"}) {
    EXPECT_FALSE(decode_message(bad, back)) << bad;
  }
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  std::string key_ = "zv-test-guard-" + std::to_string(::getpid());
};

TEST_F(SingleInstanceTest, OneOwnerAtATimeAndReleaseLetsTheNextOneIn) {
  int argc = 1;
  char name[] = "qt_shell_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);

  SingleInstance first(key_), second(key_);
  ASSERT_TRUE(first.acquire());
  EXPECT_FALSE(second.acquire());
  EXPECT_EQ(second.lock_error(), 0) << "held by another copy";

  std::vector<SecondInstanceMessage> received;
  first.on_message = [&](SecondInstanceMessage m) { received.push_back(std::move(m)); };
  bool delivered = false;
  std::thread later([&] { delivered = second.hand_over({{"zorvelin", "again"}, "/work"}); });
  QElapsedTimer timer;
  timer.start();
  while (received.empty() && timer.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  later.join();
  EXPECT_TRUE(delivered);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].args, (std::vector<std::string>{"zorvelin", "again"}));
  EXPECT_EQ(received[0].working_directory, "/work");

  // The elevated restart frees the guard for the next copy and takes it back on failure.
  first.release();
  ASSERT_TRUE(second.acquire());
  EXPECT_FALSE(first.acquire());
  second.release();
  EXPECT_TRUE(first.acquire());
  first.release();

  // With no owner, a later copy gives up after its tries.
  EXPECT_FALSE(second.hand_over({{"zorvelin"}, "/"}));
}

// A guard folder that is not there is no sign of another copy: the caller must
// be able to tell the two apart, or the program would end unseen.
TEST_F(SingleInstanceTest, AnUnusableGuardFolderIsToldApartFromAnOwner) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", ("/nonexistent-zv-guard-" + std::to_string(::getpid())).c_str(), 1);
  SingleInstance guard(key_);
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_FALSE(guard.acquire_lock_only());
  EXPECT_EQ(guard.lock_error(), ENOENT);
  EXPECT_FALSE(guard.owned());
}

}  // namespace
}  // namespace zv::qt
