// The Equalizer APO installer download with the libcurl client against the HTTPS
// stand-in, as tools/suites/53-apo-download.sh starts it (ZV_STANDIN_* in the
// environment). The page and the mirror are scripted routes of the stand-in under
// test hosts; the headers are read back from the stand-in's raw log, so they are the
// bytes on the wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "apo_integration/eqapo_installer.h"
#include "standin_control.h"
#include "base/path_display.h"
#include "eqapo_test_support.h"
#include "platform/fake/process/fake_processes.h"
#include "platform/linux/http/curl_http.h"
#include "records/apo_results.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::in_json;
using testing::read_bytes;
using testing::TempFolder;
using testing::write_bytes;

const std::string kPagePath = "/projects/equalizerapo/files/1.4.2/EqualizerAPO-x64-1.4.2.exe/download";
const std::string kPageUrl = "https://other.zorvelin.com" + kPagePath;
const std::string kLinkPath = "/project/equalizerapo/1.4.2/EqualizerAPO-x64-1.4.2.exe";
const std::string kPrefix = "https://download.zorvelin.com" + kLinkPath;

using test::control;
using test::Standin;
using test::standin;
using test::to_hex;

// An installer-like body: "MZ" and then filler.
std::string program_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  // The pattern repeats every 256 bytes, as 7 is odd: index 2 gives 17, index 36 gives 255 and
  // index 37 wraps to 6. Swapped or shifted data is thus likely to differ on comparison. The size
  // checks below allow for bodies of 0 and 1 byte.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
  if (size > 0) bytes[0] = 'M';
  if (size > 1) bytes[1] = 'Z';
  return bytes;
}

// One header line of a scripted reply (a list of name and value pairs).
json header(const std::string& name, const std::string& value) { return json::array({json::array({name, value})}); }

// Sets the reply to a GET of one host and path. The path must match the request target including
// its query, so a wrongly built URL misses the route.
void script(const std::string& host, const std::string& path, json reply) {
  control("POST", "/script", json{{"method", "GET"}, {"host", host}, {"path", path}, {"reply", reply}}.dump());
}

// The download page with one direct link (written with "&amp;" as pages do).
void serve_page(const std::string& link = kPrefix + "?ts=1&amp;use_mirror=x") {
  script("other.zorvelin.com", kPagePath,
         {{"status", 200},
          {"headers", header("content-type", "text/html; charset=utf-8")},
          {"body", "<html><a class=\"direct\" href=\"" + link + "\">direct link</a></html>"}});
}

// The same link as in serve_page with "&amp;" decoded to "&". The download has to decode the
// attribute before it sends the request, or it would ask for another target.
const std::string kFilePath = kLinkPath + "?ts=1&use_mirror=x";

// The body travels as hex because program_bytes yields bytes that are not valid UTF-8, which the
// JSON library refuses to dump. The framing decides how the end of the body is signalled, or
// whether it is cut.
void serve_file(const std::string& bytes, const std::string& framing = "length", int status = 200) {
  script("download.zorvelin.com", kFilePath,
         {{"status", status}, {"body_hex", to_hex(bytes)}, {"framing", framing}, {"chunk", 65536}});
}

json request_log() { return json::parse(control("GET", "/log")); }

// What the download took out of the client's responses, piece by piece: the real
// client underneath, every body read counted as it passes.
struct BodyCounts {
  // Taken around every update and reset. The tests read the counts without it, which is sound only
  // once download() has returned.
  std::mutex lock;
  std::uint64_t piece_bytes = 0;
  // Needed to bound the overrun: a reader that stops after passing a cap can be past it by at most
  // one piece.
  std::uint64_t largest_piece = 0;
  void reset() {
    std::lock_guard guard(lock);
    piece_bytes = largest_piece = 0;
  }
};

// Passes every call to the real response and counts only in next_piece(); a body taken through
// text() leaves the counts alone. It holds BodyCounts by reference, so the counts must outlive it.
class CountingResponse final : public HttpResponse {
 public:
  CountingResponse(std::unique_ptr<HttpResponse> inner, BodyCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  std::uint16_t status() const override { return inner_->status(); }
  std::optional<std::uint64_t> content_length() const override { return inner_->content_length(); }
  const std::vector<HttpHeader>& headers() const override { return inner_->headers(); }
  const std::string& url() const override { return inner_->url(); }
  Expected<std::string, HttpError> text() override { return inner_->text(); }
  Expected<std::optional<std::string>, HttpError> next_piece() override {
    auto piece = inner_->next_piece();
    // Two layers to look through: the Expected may hold an error, and its optional may be empty.
    // Both pass on uncounted, and a real piece is returned unchanged.
    if (piece && *piece) {
      std::lock_guard guard(counts_.lock);
      counts_.piece_bytes += (*piece)->size();
      counts_.largest_piece = std::max<std::uint64_t>(counts_.largest_piece, (*piece)->size());
    }
    return piece;
  }

 private:
  std::unique_ptr<HttpResponse> inner_;
  BodyCounts& counts_;
};

// Wraps each successful response so that its pieces are counted; an error goes on as it came. All
// responses of all clients from one factory add to the same BodyCounts.
class CountingClient final : public HttpClient {
 public:
  CountingClient(std::unique_ptr<HttpClient> inner, BodyCounts& counts) : inner_(std::move(inner)), counts_(counts) {}
  Expected<std::unique_ptr<HttpResponse>, HttpError> send(const HttpRequest& request) override {
    auto response = inner_->send(request);
    if (!response) return unexpected(response.error());
    return std::unique_ptr<HttpResponse>(new CountingResponse(std::move(*response), counts_));
  }

 private:
  std::unique_ptr<HttpClient> inner_;
  BodyCounts& counts_;
};

// The outermost wrapper, handed to the download in place of the curl factory. It wraps the client
// it builds, which in turn wraps its responses, so the code under test needs no hook of its own.
class CountingFactory final : public HttpClientFactory {
 public:
  CountingFactory(std::unique_ptr<HttpClientFactory> inner, BodyCounts& counts)
      : inner_(std::move(inner)), counts_(counts) {}
  Expected<std::unique_ptr<HttpClient>, HttpError> build() override {
    auto client = inner_->build();
    if (!client) return unexpected(client.error());
    return std::unique_ptr<HttpClient>(new CountingClient(std::move(*client), counts_));
  }

 private:
  std::unique_ptr<HttpClientFactory> inner_;
  BodyCounts& counts_;
};

class InstallerDownloadE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    control("POST", "/reset");
    const Standin& s = standin();
    CurlHttpTestOptions options;
    options.ca_file = s.certs + "/ca.pem";
    for (const char* host : {"api", "download", "other"}) {
      const std::string name = std::string(host) + ".zorvelin.com";
      // Curl's connect-to form is host:port:target host:target port. URLs, SNI and certificate
      // checks keep the test host name while the connection goes to 127.0.0.1.
      options.connect_to.push_back(name + ":443:127.0.0.1:" + s.https);
      options.connect_to.push_back(name + ":80:127.0.0.1:" + s.http);
    }
    // No proxy from the surroundings may stand between the client and the stand-in.
    factory_ = std::make_unique<CountingFactory>(
        std::make_unique<CurlHttpFactory>(
            nullptr, [](std::string_view) { return std::nullopt; }, std::move(options)),
        read_);
  }

  // Builds a fresh InstallerDownload per call, with raw pointers to the fixture's factory and
  // process fake. The single candidate folder means there is no second place to fall back to.
  Expected<DownloadResult, CommandError> download() {
    InstallerDownload d;
    d.http = factory_.get();
    d.processes = &processes_;
    d.addresses = {kPageUrl, kPrefix};
    d.candidates = [this] { return std::vector<fs::path>{folder()}; };
    d.emit = [this](const DownloadProgress& p) {
      // Two downloads may run at once and both append to events_, so the append is locked.
      std::lock_guard lock(events_mutex_);
      events_.push_back(serialize_download_progress(p));
    };
    return download_apo_installer(d);
  }

  // The fixture does not create this folder. Tests rely on that to tell whether the download made
  // it.
  fs::path folder() const { return root_ / "Zorvelin" / "downloads"; }
  fs::path installer() const { return folder() / "EqualizerAPO-x64-1.4.2.exe"; }

  // Every entry of the download folder, by name.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> names;
    // With the error_code a missing folder yields an empty list instead of an exception, so this
    // can be called before any download has made the folder. Sorting follows because directory
    // order is unspecified.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The "downloading" events as JSON.
  std::vector<json> downloading() const {
    // Reads events_ without the mutex, so call it only while no download is running.
    std::vector<json> out;
    for (const std::string& e : events_) {
      json j = json::parse(e);
      if (j["phase"] == "downloading") out.push_back(j);
    }
    return out;
  }

  TempFolder root_;
  // Declared before factory_, which refers to it, and so destroyed after it.
  BodyCounts read_;
  std::unique_ptr<HttpClientFactory> factory_;
  FakeProcesses processes_;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

TEST_F(InstallerDownloadE2e, WithALengthTheInstallerIsSavedShownAndTheEventsComplete) {
  const std::string bytes = program_bytes(1200000);
  serve_page();
  serve_file(bytes);
  auto result = download();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(serialize_download_result(*result),
            "{\"path\":\"" + in_json(path_display(installer())) + "\",\"bytes\":1200000,\"opened\":true}");
  EXPECT_EQ(read_bytes(installer()), bytes);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"EqualizerAPO-x64-1.4.2.exe"});

  // The recorded sequence, keys in their written order.
  ASSERT_GE(events_.size(), 4u);
  EXPECT_EQ(events_[0], "{\"downloaded\":0,\"total\":null,\"percent\":0.0,\"phase\":\"resolving\"}");
  EXPECT_EQ(events_[1], "{\"downloaded\":0,\"total\":1200000,\"percent\":0.0,\"phase\":\"downloading\"}");
  EXPECT_EQ(events_[events_.size() - 2],
            "{\"downloaded\":1200000,\"total\":1200000,\"percent\":100.0,\"phase\":\"downloading\"}");
  EXPECT_EQ(events_.back(), "{\"downloaded\":1200000,\"total\":1200000,\"percent\":100.0,\"phase\":\"completed\"}");
  // The counter may stand still between events but must not go back.
  std::uint64_t last = 0;
  for (const json& e : downloading()) {
    EXPECT_GE(e["downloaded"].get<std::uint64_t>(), last);
    last = e["downloaded"].get<std::uint64_t>();
  }

  // The single call to the process fake is the reveal that "opened":true reports, and it names the
  // final path rather than the partial file.
  ASSERT_EQ(processes_.calls().size(), 1u);
  EXPECT_EQ(processes_.calls()[0].operation, FakeProcessCall::Operation::reveal_file);
  EXPECT_EQ(processes_.calls()[0].program, installer());

  // What the server saw, in order: the page, then the link with the page as referer.
  const json log = request_log();
  ASSERT_EQ(log.size(), 2u) << log.dump();
  auto named = [](const json& entry) {
    std::vector<std::string> out;
    for (const std::string& line : entry["header_lines"].get<std::vector<std::string>>()) {
      // Matching is case-sensitive and keeps the order on the wire. The colon in "accept:" leaves
      // out other headers that merely begin with accept, such as accept-encoding.
      if (line.starts_with("user-agent") || line.starts_with("accept:") || line.starts_with("referer")) {
        out.push_back(line);
      }
    }
    return out;
  };
  EXPECT_EQ(log[0]["target"], kPagePath);
  EXPECT_EQ(log[0]["sni"], "other.zorvelin.com");
  EXPECT_EQ(named(log[0]), (std::vector<std::string>{"user-agent: Zorvelin/0.1 (Windows; Equalizer APO installer)",
                                                     "accept: text/html,application/xhtml+xml"}));
  EXPECT_EQ(log[1]["target"], kFilePath);
  EXPECT_EQ(log[1]["sni"], "download.zorvelin.com");
  EXPECT_EQ(named(log[1]), (std::vector<std::string>{"user-agent: Zorvelin/0.1 (Windows; Equalizer APO installer)",
                                                     "referer: " + kPageUrl, "accept: application/octet-stream"}));
}

TEST_F(InstallerDownloadE2e, WithoutALengthTotalIsNullUntilCompleted) {
  // Neither framing announces a length: chunked marks its own end, and close ends with the
  // connection. The total is therefore null and the percentage stays 0 until the end, when the
  // completed event takes the counted 1100000 bytes as total.
  for (const char* framing : {"chunked", "close"}) {
    SCOPED_TRACE(framing);
    control("POST", "/reset");
    events_.clear();
    const std::string bytes = program_bytes(1100000);
    serve_page();
    serve_file(bytes, framing);
    auto result = download();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->bytes, 1100000u);
    EXPECT_EQ(read_bytes(installer()), bytes);
    const auto events = downloading();
    ASSERT_FALSE(events.empty());
    for (const json& e : events) {
      EXPECT_TRUE(e["total"].is_null()) << e.dump();
      EXPECT_EQ(e["percent"], 0.0) << e.dump();
    }
    EXPECT_EQ(events_.back(), "{\"downloaded\":1100000,\"total\":1100000,\"percent\":100.0,\"phase\":\"completed\"}");
  }
}

TEST_F(InstallerDownloadE2e, BodiesThatAreNoInstallerAreRejectedAndTheEarlierOneKept) {
  fs::create_directories(folder());
  write_bytes(installer(), "MZ earlier installer");
  struct Case {
    const char* name;
    std::string body;
    std::string framing;
  };
  // At 1200013 bytes the page is large enough to be an installer, so it must be refused for its
  // missing "MZ". The next case has "MZ" but is one byte short of 1000000, and the last has no
  // bytes at all.
  std::string html = "<html>" + std::string(1200000, ' ') + "</html>";
  const std::vector<Case> cases = {
      {"an HTML page", html, "length"},
      {"999,999 bytes", program_bytes(999999), "length"},
      {"length 0", "", "zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control("POST", "/reset");
    events_.clear();
    serve_page();
    serve_file(c.body, c.framing);
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "downloadFailed");
    EXPECT_EQ(result.error().message, "下载到的文件不是有效的 Windows 安装程序，可能被镜像站返回了 HTML 页面。");
    ASSERT_TRUE(result.error().path);
    // The reported path is the partial file's: the installer's path, a dot, something more, then
    // ".part". The file itself is gone by then, as the folder listing below shows.
    EXPECT_TRUE(result.error().path->starts_with(path_display(installer()) + ".")) << *result.error().path;
    EXPECT_TRUE(result.error().path->ends_with(".part")) << *result.error().path;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"EqualizerAPO-x64-1.4.2.exe"});
    EXPECT_EQ(read_bytes(installer()), "MZ earlier installer");
    // A length of 0 is reported as an unknown total, not as a total of 0.
    if (c.framing == "zero") {
      const auto events = downloading();
      ASSERT_FALSE(events.empty());
      for (const json& e : events) EXPECT_TRUE(e["total"].is_null()) << e.dump();
    }
    EXPECT_FALSE(events_.back().find("completed") != std::string::npos);
  }
  {
    SCOPED_TRACE("exactly 1,000,000 bytes replace it");
    control("POST", "/reset");
    // The lower boundary from the accepted side: one byte more than the refused 999999. It also
    // replaces the earlier installer that the refused bodies left alone.
    const std::string bytes = program_bytes(1000000);
    serve_page();
    serve_file(bytes);
    auto result = download();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->bytes, 1000000u);
    EXPECT_EQ(read_bytes(installer()), bytes);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"EqualizerAPO-x64-1.4.2.exe"});
  }
}

// The process's peak resident size so far, in bytes.
std::uint64_t peak_resident_bytes() {
  // On Linux ru_maxrss is given in KiB, hence the factor 1024. It is a high-water mark that never
  // falls, so a difference of two readings is how far the peak rose in between.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

// Bodies that never end or pass the largest installer stop at their caps, while
// the stand-in still sends; an installer of the largest size is checked from the
// file, never held in memory.
TEST_F(InstallerDownloadE2e, PagesAndFilesStopAtTheirCaps) {
  // A page past its cap is reported with the same text as a body that could not be read.
  const std::string page_cut = "无法读取官方下载页：request or response body error for url (" + kPageUrl + ")";
  // The link stands at the very start of each page, so it has arrived long before the cap. A page
  // that is too long must be refused all the same, not used for the part already read.
  const std::string link_tag = "<a href=\"" + kPrefix + "?ts=1&amp;use_mirror=x\">";
  struct PageCase {
    const char* name;
    json reply;
    bool read;
  };
  const std::vector<PageCase> pages = {
      {"endless",
       {{"status", 200},
        {"body", link_tag + std::string(65536, ' ')},
        {"framing", "chunked"},
        {"chunk", 65536},
        {"endless", true}},
       false},
      {"at the cap",
       {{"status", 200}, {"body", link_tag + std::string(kInstallerPageCap - link_tag.size(), ' ')}},
       true},
      {"one byte past it",
       {{"status", 200}, {"body", link_tag + std::string(kInstallerPageCap - link_tag.size() + 1, ' ')}},
       false},
  };
  for (const PageCase& c : pages) {
    SCOPED_TRACE(c.name);
    // The page at the cap succeeds and leaves a folder behind, which would spoil the check in the
    // next case that a refused page makes none.
    fs::remove_all(folder());
    control("POST", "/reset");
    script("other.zorvelin.com", kPagePath, c.reply);
    serve_file(program_bytes(1000000));
    auto result = download();
    if (c.read) {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, page_cut);
      EXPECT_FALSE(fs::exists(folder()));
    }
  }

  fs::create_directories(folder());
  write_bytes(installer(), "MZ earlier installer");
  // 64 KiB pieces, each beginning with "MZ", so every prefix looks like a program.
  const json piece = to_hex(program_bytes(65536));
  // With the limit of 67108864 bytes named in the messages this is 1024 pieces. One more makes
  // 1025 * 65536 = 67174400, the size in the second case's message. The endless body has no
  // announced size, so its message gives none.
  const std::uint64_t pieces_at_cap = kLargestInstallerBytes / 65536;
  // Refused for its size, as such: announced, before a byte is written; else once
  // the body has passed the largest.
  struct FileCase {
    const char* name;
    json reply;
    std::string message;
    bool written;
  };
  const std::string limit = "超过 Equalizer APO 安装程序的上限 67108864 字节，已放弃下载。";
  const std::vector<FileCase> files = {
      {"endless",
       {{"status", 200}, {"body_hex", piece}, {"framing", "chunked"}, {"chunk", 65536}, {"endless", true}},
       "安装包过大，" + limit,
       true},
      {"one piece past the largest",
       {{"status", 200}, {"body_hex", piece}, {"repeat", pieces_at_cap + 1}},
       "安装包过大（67174400 字节），" + limit,
       false},
  };
  for (const FileCase& c : files) {
    SCOPED_TRACE(c.name);
    control("POST", "/reset");
    events_.clear();
    serve_page();
    script("download.zorvelin.com", kFilePath, c.reply);
    // Counts are taken per case, or the bytes of the endless body would still be in them when the
    // announced one is checked.
    read_.reset();
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "downloadFailed");
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"EqualizerAPO-x64-1.4.2.exe"});
    EXPECT_EQ(read_bytes(installer()), "MZ earlier installer");
    // A partial file is made only for a body that is read.
    EXPECT_EQ(result.error().path.has_value(), c.written);
    EXPECT_EQ(!downloading().empty(), c.written);
    if (c.written) {
      // The reading stopped at the piece that passed the cap, not at the end of the body.
      EXPECT_GT(read_.piece_bytes, kLargestInstallerBytes);
      // Before the last piece the total was at most the cap, so the overrun cannot exceed the
      // largest piece seen.
      EXPECT_LE(read_.piece_bytes, kLargestInstallerBytes + read_.largest_piece);
    } else {
      // Refused on the announced length: the body is not read to the cap.
      EXPECT_LE(read_.piece_bytes, kLargestInstallerBytes);
    }
  }

  control("POST", "/reset");
  serve_page();
  script("download.zorvelin.com", kFilePath, {{"status", 200}, {"body_hex", piece}, {"repeat", pieces_at_cap}});
  const std::uint64_t peak_before = peak_resident_bytes();
  auto result = download();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->bytes, kLargestInstallerBytes);
  // The size is taken from the file system. Reading the file back here would put all of it in
  // memory and raise the peak checked next.
  EXPECT_EQ(fs::file_size(installer()), kLargestInstallerBytes);
  EXPECT_LT(peak_resident_bytes() - peak_before, kLargestInstallerBytes / 2);
}

TEST_F(InstallerDownloadE2e, FailuresBeforeTheBodyMakeNoFolder) {
  struct Case {
    const char* name;
    // Run after the reset in the loop, which would otherwise wipe the routes it sets.
    std::function<void()> arrange;
    std::string message;  // exact, or the start when it ends in "("
  };
  const std::vector<Case> cases = {
      {"page 404",
       [] {
         script("other.zorvelin.com", kPagePath, {{"status", 404}, {"body", "gone"}});
       },
       "官方下载页返回 HTTP 404。"},
      {"a page without the link",
       [] { serve_page("https://download.zorvelin.com/project/equalizerapo/1.4.1/EqualizerAPO-x64-1.4.1.exe"); },
       "官方下载页没有返回可用的直链，SourceForge 可能临时更改了页面结构。"},
      {"file 404",
       [] {
         serve_page();
         serve_file("not here", "length", 404);
       },
       "下载地址返回 HTTP 404。"},
      {"11 redirects",
       [] {
         serve_page();
         // This redirect is the first, and /redirect/302/10 adds ten more on its way down to 0,
         // one more than is followed. The message ends in "(" because the URL where it stops is
         // not pinned down.
         script("download.zorvelin.com", kFilePath,
                {{"status", 302}, {"headers", header("location", "/redirect/302/10")}});
       },
       "下载连接失败：error following redirect for url ("},
      {"a file redirect to http",
       [] {
         serve_page();
         // The expected message names the address that sent the redirect, not the http address it
         // points to.
         script("download.zorvelin.com", kFilePath,
                {{"status", 302}, {"headers", header("location", "http://download.zorvelin.com/files/x.exe")}});
       },
       "下载连接失败：error following redirect for url (https://download.zorvelin.com" + kFilePath + ")"},
      {"a length above the largest installer",
       [] {
         serve_page();
         script("download.zorvelin.com", kFilePath,
                {{"status", 200},
                 {"headers", header("content-length", "67108865")},
                 {"body", "MZ"},
                 {"framing", "close"}});
       },
       "安装包过大（67108865 字节），超过 Equalizer APO 安装程序的上限 67108864 字节，已放弃下载。"},
      {"a length past every number",
       [] {
         serve_page();
         script("download.zorvelin.com", kFilePath,
                {{"status", 200},
                 {"headers", header("content-length", "99999999999999999999999")},
                 {"body", "MZ"},
                 {"framing", "close"}});
       },
       "下载连接失败：error sending request for url ("},
      {"a page redirect to http",
       [] {
         script("other.zorvelin.com", kPagePath,
                {{"status", 301}, {"headers", header("location", "http://other.zorvelin.com" + kPagePath)}});
       },
       "无法访问 Equalizer APO 官方下载页：error following redirect for url (" + kPageUrl + ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control("POST", "/reset");
    events_.clear();
    c.arrange();
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "downloadFailed");
    // Texts ending in "(" are compared by their start, the others in full.
    if (c.message.ends_with("(")) EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
    else EXPECT_EQ(result.error().message, c.message);
    EXPECT_FALSE(result.error().path);
    // Checks the parent folder, so not even an empty directory may be left. The lone resolving
    // event below likewise means that no download phase was announced.
    EXPECT_FALSE(fs::exists(root_ / "Zorvelin"));
    EXPECT_EQ(events_,
              std::vector<std::string>{"{\"downloaded\":0,\"total\":null,\"percent\":0.0,\"phase\":\"resolving\"}"});
    // A request on the plain listener would mean that a redirect to http had been followed.
    for (const json& entry : request_log()) EXPECT_EQ(entry["listener"], "https") << entry.dump();
  }
}

TEST_F(InstallerDownloadE2e, TenRedirectsAreFollowed) {
  serve_page();
  // The file's own redirect leads to /redirect/302/9, and nine more lead down to 0: ten in all.
  // Route 0 is scripted below to serve the installer. The log then holds the page, the file and
  // routes 9 to 0, which is 12 requests.
  script("download.zorvelin.com", kFilePath, {{"status", 302}, {"headers", header("location", "/redirect/302/9")}});
  const std::string bytes = program_bytes(1000001);
  script("download.zorvelin.com", "/redirect/302/0", {{"status", 200}, {"body_hex", to_hex(bytes)}});
  auto result = download();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(read_bytes(installer()), bytes);
  EXPECT_EQ(request_log().size(), 12u);
}

TEST_F(InstallerDownloadE2e, ACutBodyLeavesNoPartialFile) {
  // Both framings end the body before its 1200000 bytes are through. Unlike a complete file that
  // is rejected, a cut one is reported without a path.
  for (const char* framing : {"reset", "short"}) {
    SCOPED_TRACE(framing);
    control("POST", "/reset");
    serve_page();
    serve_file(program_bytes(1200000), framing);
    auto result = download();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "downloadFailed");
    EXPECT_TRUE(result.error().message.starts_with("下载过程中连接中断：request or response body error for url ("))
        << result.error().message;
    EXPECT_FALSE(result.error().path);
    EXPECT_TRUE(folder_entries().empty());
  }
}

TEST_F(InstallerDownloadE2e, TwoDownloadsAtOnceEachWriteTheirOwnPartialFile) {
  serve_page();
  const std::string first = program_bytes(1300000);
  control("POST", "/script",
          json{{"method", "GET"},
               {"host", "download.zorvelin.com"},
               {"path", kFilePath},
               {"times", 1},
               {"reply", {{"status", 200}, {"body_hex", to_hex(first)}, {"hold", "first"}}}}
              .dump());
  // Starts out as an error and is overwritten by the thread. It may be read only after the join.
  Expected<DownloadResult, CommandError> held = unexpected(CommandError{});
  std::thread first_download([&] { held = download(); });
  // Wait until the first download is writing its partial file.
  auto partial_files = [this] {
    int n = 0;
    for (const std::string& name : folder_entries()) n += name.ends_with(".part") ? 1 : 0;
    return n;
  };
  // Polls for up to 6000 * 10 ms, one minute. Once the partial file exists, the first request has
  // already been answered, so scripting the same path again cannot reach the wrong download.
  for (int i = 0; i < 6000 && partial_files() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(partial_files(), 1);

  const std::string second = program_bytes(1100000);
  serve_file(second);
  auto result = download();
  ASSERT_TRUE(result) << result.error().message;
  // The second download finishes and takes the final name while the first is still held.
  EXPECT_EQ(read_bytes(installer()), second);
  EXPECT_EQ(partial_files(), 1);  // the first one's is untouched

  control("POST", "/release", json{{"name", "first"}}.dump());
  first_download.join();
  ASSERT_TRUE(held) << held.error().message;
  EXPECT_EQ(held->bytes, 1300000u);
  // The first finishes last and renames its file over the second's, so the last to complete wins.
  // The differing sizes, 1300000 and 1100000, make it plain whose file is in place.
  EXPECT_EQ(read_bytes(installer()), first);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"EqualizerAPO-x64-1.4.2.exe"});
}

}  // namespace
}  // namespace zv::eqapo
