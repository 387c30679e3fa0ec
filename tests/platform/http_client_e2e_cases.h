#pragma once
// The cases every HTTP client adapter passes against the stand-in service over real
// HTTPS, as its suite starts it (ZV_STANDIN_* in the environment), under the
// production host names. What arrived is read back from the stand-in's raw log, so
// every header check is of the bytes on the wire, not of what the client meant to
// send. A test program includes this once and defines make_e2e_factory for its
// adapter, which must trust the stand-in's test root and reach it under those names.

#include <gtest/gtest.h>

#include <cstdlib>
#ifdef _WIN32
#include <windows.h>
#endif
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "base/ascii.h"
#include "base/utf.h"
#include "http_support/proxy_resolution.h"
#include "platform/fake/registry/fake_registry.h"
#include "platform/http.h"
#include "platform/registry_text.h"
#include "standin_control.h"

namespace zv {

// The client under test, reading the given environment and registry.
std::unique_ptr<HttpClientFactory> make_e2e_factory(EnvLookup env, Registry* registry);

namespace {

using nlohmann::json;

using test::control;
using test::standin;
using test::to_hex;

void script(json route) { control("POST", "/script", route.dump()); }

// Wine's own functions are exported beside the system's.
bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

json request_log() { return json::parse(control("GET", "/log")); }
json proxy_log() { return json::parse(control("GET", "/proxy-log")); }

// What a tunnel the proxy refused with 407 adds to the error's text. Wine's WinHTTP
// reads past the refusal into a TLS handshake that fails (os error 12157), so there
// the refusal is not seen (docs/windows-under-wine.md).
std::string proxy_refused() {
  return running_under_wine() ? std::string() : std::string(": proxy authentication required (HTTP 407)");
}

const std::string kInternetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class HttpClientE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    control("POST", "/reset");
    registry_.add_key(RegistryHive::current_user, kInternetSettings);
  }

  // The lines of the raw log's entries, lower-cased names for lookup.
  static std::vector<std::string> lines(const json& entry) {
    return entry["header_lines"].get<std::vector<std::string>>();
  }

  static int count_named(const json& entry, std::string_view name) {
    int n = 0;
    for (const std::string& line : lines(entry)) {
      std::string lower = line.substr(0, line.find(':'));
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower == name) ++n;
    }
    return n;
  }

  static bool has_line(const json& entry, const std::string& wanted) {
    for (const std::string& line : lines(entry)) {
      if (line == wanted) return true;
    }
    return false;
  }

  std::unique_ptr<HttpClient> client() {
    factory_ = make_e2e_factory(
        [this](std::string_view name) -> std::optional<std::string> {
          auto it = env_.find(std::string(name));
          if (it == env_.end()) return std::nullopt;
          return it->second;
        },
        &registry_);
    auto built = factory_->build();
    EXPECT_TRUE(built);
    return built ? std::move(*built) : nullptr;
  }

  static HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    return request;
  }

  std::map<std::string, std::string> env_;
  FakeRegistry registry_;
  std::unique_ptr<HttpClientFactory> factory_;
};

const std::string kApi = "https://api.zorvelin.com";

TEST_F(HttpClientE2e, HeadersOnTheWire) {
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;
    std::optional<std::string> content_type_line;
    std::optional<std::string> authorization_line;
  } cases[] = {
      {"plain GET",
       "GET",
       "/api/version/latest?channel=stable&platform=windows-x64",
       {},
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"JSON POST",
       "POST",
       "/api/feedback",
       {{"content-type", "application/json; charset=utf-8"}},
       "{\"email\":\"abc\"}",
       "content-type: application/json; charset=utf-8",
       std::nullopt},
      {"empty POST with a token",
       "POST",
       "/api/auth/logout",
       {{"authorization", "Bearer tok"}},
       std::nullopt,
       std::nullopt,
       "authorization: Bearer tok"},
      {"empty token keeps its blank",
       "GET",
       "/api/auth/me",
       {{"authorization", "Bearer "}},
       std::nullopt,
       std::nullopt,
       "authorization: Bearer "},
      {"DELETE with a token",
       "DELETE",
       "/api/presets/a%2Fb",
       {{"authorization", "Bearer t"}},
       std::nullopt,
       std::nullopt,
       "authorization: Bearer t"},
      {"dot segments stay", "GET", "/api/x/../presets", {}, std::nullopt, std::nullopt, std::nullopt},
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control("POST", "/reset");
    HttpRequest request = get(kApi + c.path);
    request.method = c.method;
    request.headers = c.headers;
    request.body = c.body;
    auto response = http->send(request);
    ASSERT_TRUE(response) << http_error_text(response.error());
    json log = request_log();
    ASSERT_EQ(log.size(), 1u);
    const json& entry = log[0];
    EXPECT_EQ(entry["method"], c.method);
    EXPECT_EQ(entry["target"], c.path);
    EXPECT_TRUE(has_line(entry, "accept: */*"));
    EXPECT_EQ(count_named(entry, "accept"), 1);
    for (const char* absent : {"user-agent", "accept-encoding", "cookie", "expect", "referer"}) {
      EXPECT_EQ(count_named(entry, absent), 0) << absent;
    }
    EXPECT_EQ(count_named(entry, "content-type"), c.content_type_line ? 1 : 0);
    if (c.content_type_line) {
      EXPECT_TRUE(has_line(entry, *c.content_type_line));
    }
    EXPECT_EQ(count_named(entry, "authorization"), c.authorization_line ? 1 : 0);
    if (c.authorization_line) {
      EXPECT_TRUE(has_line(entry, *c.authorization_line));
    }
    EXPECT_EQ(entry["body_hex"], to_hex(c.body.value_or("")));
  }
}

TEST_F(HttpClientE2e, OwnAcceptReplacesTheDefaultAndHeadersKeepTheirOrder) {
  auto http = client();
  ASSERT_TRUE(http);
  HttpRequest request = get("https://download.zorvelin.com/files/none");
  request.headers = {{"user-agent", "Zorvelin/0.1 (Windows; Equalizer APO installer)"},
                     {"referer", "https://download.zorvelin.com/page"},
                     {"accept", "application/octet-stream"}};
  auto response = http->send(request);
  ASSERT_TRUE(response) << http_error_text(response.error());
  json log = request_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(count_named(log[0], "accept"), 1);
  std::vector<std::string> sent;
  for (const std::string& line : lines(log[0])) {
    if (line.starts_with("user-agent") || line.starts_with("referer") || line.starts_with("accept")) {
      sent.push_back(line);
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"user-agent: Zorvelin/0.1 (Windows; Equalizer APO installer)",
                                            "referer: https://download.zorvelin.com/page",
                                            "accept: application/octet-stream"}));
}

TEST_F(HttpClientE2e, TokenWithALineBreakSendsNothing) {
  auto http = client();
  ASSERT_TRUE(http);
  for (const char* token : {"a\r\nx-injected: 1", "a\nb", "a\rb"}) {
    HttpRequest request = get(kApi + "/api/auth/me");
    request.headers.push_back({"authorization", std::string("Bearer ") + token});
    auto response = http->send(request);
    ASSERT_FALSE(response);
    EXPECT_EQ(http_error_text(response.error()), "error sending request for url (" + kApi + "/api/auth/me)");
  }
  EXPECT_TRUE(request_log().empty());
}

TEST_F(HttpClientE2e, StatusesComeBackAsTheirNumberAndUnfollowedRedirectsStay) {
  auto http = client();
  ASSERT_TRUE(http);
  for (int status : {200, 201, 204, 299, 300, 304, 404, 500}) {
    SCOPED_TRACE(status);
    control("POST", "/reset");
    json reply = {{"status", status}, {"headers", json::array({json::array({"location", "/elsewhere"})})}};
    if (status != 204 && status != 304) reply["body"] = "x";
    script({{"path", "/status"}, {"reply", reply}});
    auto response = http->send(get(kApi + "/status"));
    ASSERT_TRUE(response) << http_error_text(response.error());
    EXPECT_EQ((*response)->status(), status);
    EXPECT_TRUE((*response)->text());
    EXPECT_EQ(request_log().size(), 1u);
  }
}

TEST_F(HttpClientE2e, TenRedirectsAreFollowedAndTheEleventhFails) {
  auto http = client();
  ASSERT_TRUE(http);
  for (int status : {301, 302, 303, 307, 308}) {
    for (const char* form : {"", "?abs=1"}) {
      SCOPED_TRACE(std::to_string(status) + form);
      control("POST", "/reset");
      const std::string start = kApi + "/redirect/" + std::to_string(status) + "/10" + form;
      auto response = http->send(get(start));
      ASSERT_TRUE(response) << http_error_text(response.error());
      EXPECT_EQ((*response)->status(), 200);
      EXPECT_EQ((*response)->text(), "end");
      EXPECT_EQ((*response)->url(), kApi + "/redirect/" + std::to_string(status) + "/0" + form);
      EXPECT_EQ(request_log().size(), 11u);

      auto too_many = http->send(get(kApi + "/redirect/" + std::to_string(status) + "/11" + form));
      ASSERT_FALSE(too_many);
      EXPECT_EQ(http_error_text(too_many.error()), "error following redirect for url (" + kApi + "/redirect/" +
                                                       std::to_string(status) + "/1" + form + ")");
    }
  }
}

TEST_F(HttpClientE2e, RedirectsChangeTheMethodAndDropCredentialsAsTheyShould) {
  struct Case {
    int status;
    std::string method;
    std::string next_method;
    bool body_kept;
  } cases[] = {
      {303, "POST", "GET", false},      {302, "POST", "GET", false}, {301, "POST", "GET", false},
      {307, "POST", "POST", true},      {308, "POST", "POST", true}, {303, "DELETE", "GET", false},
      {302, "DELETE", "DELETE", false},
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    control("POST", "/reset");
    HttpRequest request = get(kApi + "/api/moved");
    request.method = c.method;
    request.headers = {{"authorization", "Bearer t"}};
    if (c.method == "POST") {
      request.headers.push_back({"content-type", "application/json; charset=utf-8"});
      request.body = "{}";
    }
    script({{"path", "/api/moved"},
            {"reply", {{"status", c.status}, {"headers", json::array({json::array({"location", "landing"})})}}}});
    auto response = http->send(request);
    ASSERT_TRUE(response) << http_error_text(response.error());
    json log = request_log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["target"], "/api/landing");
    EXPECT_EQ(log[1]["method"], c.next_method);
    EXPECT_EQ(log[1]["body_hex"], c.body_kept ? to_hex("{}") : "");
    EXPECT_EQ(count_named(log[1], "content-type"), c.body_kept ? 1 : 0);
    // Same origin: the credentials travel on.
    EXPECT_TRUE(has_line(log[1], "authorization: Bearer t"));
  }

  control("POST", "/reset");
  script({{"path", "/cross"},
          {"reply",
           {{"status", 302},
            {"headers", json::array({json::array({"location", "https://other.zorvelin.com/landing"})})}}}});
  HttpRequest request = get(kApi + "/cross");
  request.headers = {{"authorization", "Bearer secret"}};
  auto response = http->send(request);
  ASSERT_TRUE(response) << http_error_text(response.error());
  json log = request_log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1]["sni"], "other.zorvelin.com");
  EXPECT_EQ(count_named(log[0], "authorization"), 1);
  EXPECT_EQ(count_named(log[1], "authorization"), 0);
}

TEST_F(HttpClientE2e, HttpsOnlyPolicyRefusesAHopToHttp) {
  auto http = client();
  ASSERT_TRUE(http);
  script({{"path", "/to-http"},
          {"reply",
           {{"status", 302},
            {"headers", json::array({json::array({"location", "http://download.zorvelin.com/redirect/302/0"})})}}}});
  HttpRequest request = get("https://download.zorvelin.com/to-http");
  request.redirects = HttpRedirectPolicy::https_only;
  auto refused = http->send(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(http_error_text(refused.error()),
            "error following redirect for url (https://download.zorvelin.com/to-http)");
  EXPECT_EQ(request_log().size(), 1u);

  request.redirects = HttpRedirectPolicy::any_scheme;
  auto followed = http->send(request);
  ASSERT_TRUE(followed) << http_error_text(followed.error());
  EXPECT_EQ((*followed)->text(), "end");
  json log = request_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2]["listener"], "http");
}

TEST_F(HttpClientE2e, ProxiesFromTheEnvironmentAndFromTheInternetSettings) {
  const std::string proxy = "http://127.0.0.1:" + standin().proxy;
  // Internet settings that lead nowhere, so using them would fail.
  registry_.put(RegistryHive::current_user, kInternetSettings, "ProxyEnable", {RegistryValueType::dword, {1, 0, 0, 0}});
  registry_.put(RegistryHive::current_user, kInternetSettings, "ProxyServer", registry_text("127.0.0.1:9"));
  const std::string url = kApi + "/api/version/latest?channel=stable&platform=windows-x64";

  env_ = {{"HTTPS_PROXY", proxy}};
  {
    auto response = client()->send(get(url));
    ASSERT_TRUE(response) << http_error_text(response.error());
    EXPECT_EQ((*response)->status(), 200);
    json tunnels = proxy_log();
    ASSERT_EQ(tunnels.size(), 1u);
    EXPECT_EQ(tunnels[0]["kind"], "connect");
    EXPECT_EQ(tunnels[0]["target"], "api.zorvelin.com:443");
    json log = request_log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["via_proxy"], true);
    EXPECT_EQ(log[0]["sni"], "api.zorvelin.com");
  }

  control("POST", "/reset");
  env_ = {{"HTTPS_PROXY", proxy}, {"NO_PROXY", "zorvelin.com"}};
  registry_.put(RegistryHive::current_user, kInternetSettings, "ProxyEnable", {RegistryValueType::dword, {0, 0, 0, 0}});
  {
    auto response = client()->send(get(url));
    ASSERT_TRUE(response) << http_error_text(response.error());
    EXPECT_TRUE(proxy_log().empty());
    EXPECT_EQ(request_log()[0]["via_proxy"], false);
  }

  control("POST", "/reset");
  env_.clear();
  registry_.put(RegistryHive::current_user, kInternetSettings, "ProxyEnable", {RegistryValueType::dword, {1, 0, 0, 0}});
  registry_.put(RegistryHive::current_user, kInternetSettings, "ProxyServer",
                registry_text("http=127.0.0.1:9;https=127.0.0.1:" + standin().proxy));
  {
    auto response = client()->send(get(url));
    ASSERT_TRUE(response) << http_error_text(response.error());
    ASSERT_EQ(proxy_log().size(), 1u);
    EXPECT_EQ(request_log()[0]["via_proxy"], true);
  }

  control("POST", "/reset");
  control("POST", "/proxy", R"({"refuse":true})");
  env_ = {{"https_proxy", proxy}};
  {
    auto response = client()->send(get(url));
    ASSERT_FALSE(response);
    EXPECT_EQ(http_error_text(response.error()), "error sending request for url (" + url + ")" + proxy_refused());
    ASSERT_EQ(proxy_log().size(), 1u);
    EXPECT_TRUE(request_log().empty());
  }
}

// A proxy that asks for a Basic login gets the one in the proxy's address, whether
// the client sends it at once or once asked: for a tunnel (CONNECT) and for a plain
// request in absolute form. A wrong or missing login leaves the tunnel unmade and the
// plain request with the proxy's 407; the tunnel's failure names the proxy's refusal.
TEST_F(HttpClientE2e, AProxyLoginFromTheAddressIsSent) {
  const std::string expected = "Basic enYtdXNlcjpzM2NyZXQ=";  // zv-user:s3cret
  const std::string port = standin().proxy;
  struct Case {
    const char* what;
    std::string variable;
    std::string proxy;
    std::string url;
    int status;  // 0: the request fails unanswered
  };
  const std::string https_url = kApi + "/api/version/latest?channel=stable&platform=windows-x64";
  const std::string http_url = "http://api.zorvelin.com/api/version/latest?channel=stable&platform=windows-x64";
  const std::vector<Case> cases = {
      {"a tunnel with the login", "HTTPS_PROXY", "http://zv-user:s3cret@127.0.0.1:" + port, https_url, 200},
      {"a tunnel with a wrong password", "HTTPS_PROXY", "http://zv-user:wrong@127.0.0.1:" + port, https_url, 0},
      {"a tunnel without a login", "HTTPS_PROXY", "http://127.0.0.1:" + port, https_url, 0},
      {"a plain request with the login", "HTTP_PROXY", "http://zv-user:s3cret@127.0.0.1:" + port, http_url, 200},
      {"a plain request with a wrong password", "HTTP_PROXY", "http://zv-user:wrong@127.0.0.1:" + port, http_url, 407},
  };
  for (const auto& c : cases) {
    if (c.status == 200 && c.variable == "HTTPS_PROXY" && running_under_wine()) {
      // Wine's WinHTTP puts no proxy login on its CONNECT (docs/windows-under-wine.md).
      continue;
    }
    control("POST", "/reset");
    control("POST", "/proxy", R"({"login":"zv-user:s3cret"})");
    env_ = {{c.variable, c.proxy}};
    auto response = client()->send(get(c.url));
    const json tunnels = proxy_log();
    ASSERT_FALSE(tunnels.empty()) << c.what;
    if (c.status == 0) {
      ASSERT_FALSE(response) << c.what;
      EXPECT_EQ(http_error_text(response.error()), "error sending request for url (" + c.url + ")" + proxy_refused())
          << c.what;
      EXPECT_EQ(tunnels.back()["authorized"], false) << c.what;
      EXPECT_TRUE(request_log().empty()) << c.what;
      continue;
    }
    ASSERT_TRUE(response) << c.what << ": " << http_error_text(response.error());
    EXPECT_EQ((*response)->status(), c.status) << c.what;
    EXPECT_EQ(tunnels.back()["authorized"], c.status == 200) << c.what;
    if (c.status != 200) continue;
    std::optional<std::string> sent;
    for (const std::string& line : lines(tunnels.back())) {
      if (ascii_lower(line.substr(0, line.find(':'))) == "proxy-authorization") sent = line.substr(line.find(':') + 1);
    }
    EXPECT_EQ(sent, " " + expected) << c.what << ": " << tunnels.back().dump();
    const json log = request_log();
    ASSERT_EQ(log.size(), 1u) << c.what;
    // Through a tunnel the login is the proxy's alone: it never reaches the service.
    if (c.variable == "HTTPS_PROXY") {
      EXPECT_EQ(count_named(log[0], "proxy-authorization"), 0) << c.what << ": " << log[0].dump();
    }
  }
}

TEST_F(HttpClientE2e, TlsFailuresAreSendErrors) {
  auto http = client();
  ASSERT_TRUE(http);
  for (const char* host : {"wrong-name", "selfsigned", "expired"}) {
    const std::string url = std::string("https://") + host + ".zorvelin.com/api/version/latest";
    auto response = http->send(get(url));
    ASSERT_FALSE(response) << host;
    EXPECT_EQ(http_error_text(response.error()), "error sending request for url (" + url + ")");
  }
  EXPECT_TRUE(request_log().empty());
  // The same service with a good certificate answers.
  EXPECT_TRUE(http->send(get("https://other.zorvelin.com/api/version/latest")));
}

TEST_F(HttpClientE2e, BodyTextByCharset) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string content_type;
    std::string text;
  } cases[] = {
      {"utf-8", "h\xC3\xA9", "text/plain; charset=utf-8", "h\xC3\xA9"},
      {"utf-16le with bom", std::string("\xFF\xFEh\0\xE9\0", 6), "text/plain", "h\xC3\xA9"},
      {"utf-16le by label", std::string("h\0\xE9\0", 4), "text/plain; charset=UTF-16LE", "h\xC3\xA9"},
      {"utf-16be by label", std::string("\0h\0\xE9", 4), "text/plain; charset=utf-16be", "h\xC3\xA9"},
      {"gbk", "\xC4\xE3\xBA\xC3", "text/plain; charset=gbk", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"gb2312 label decodes as gbk", "\xC4\xE3", "text/plain; charset=GB2312", "\xE4\xBD\xA0"},
      {"shift_jis", "\x82\xA0", "text/plain; charset=Shift_JIS", "\xE3\x81\x82"},
      {"windows-1252", "\x80\x81", "text/plain; charset=windows-1252", "\xE2\x82\xAC\xC2\x81"},
      {"latin1 is windows-1252", "\x93x\x94", "text/plain; charset=ISO-8859-1", "\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"unknown label", "h\xC3\xA9", "text/plain; charset=no-such-thing", "h\xC3\xA9"},
      {"bad bytes", "a\xFF\xC3", "text/plain", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"bad gbk bytes", "a\x81", "text/plain; charset=gbk", "a\xEF\xBF\xBD"},
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    control("POST", "/reset");
    script(
        {{"path", "/text"},
         {"reply",
          {{"body_hex", to_hex(c.bytes)}, {"headers", json::array({json::array({"content-type", c.content_type})})}}}});
    auto response = http->send(get(kApi + "/text"));
    ASSERT_TRUE(response) << http_error_text(response.error());
    auto text = (*response)->text();
    ASSERT_TRUE(text) << http_error_text(text.error());
    EXPECT_EQ(*text, c.text);
  }

  // A JSON answer in UTF-16LE arrives as the same JSON text.
  const std::string answer = R"({"latest":{"version":"0.3.5","notes":"新版本"}})";
  std::u16string units = utf8_to_utf16(answer);
  std::string bytes;
  for (char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  control("POST", "/reset");
  script({{"path", "/api/version/latest?channel=stable&platform=windows-x64"},
          {"reply",
           {{"body_hex", to_hex(bytes)},
            {"headers", json::array({json::array({"content-type", "application/json; charset=utf-16le"})})}}}});
  auto response = http->send(get(kApi + "/api/version/latest?channel=stable&platform=windows-x64"));
  ASSERT_TRUE(response);
  EXPECT_EQ((*response)->text(), answer);
}

TEST_F(HttpClientE2e, BodyFramings) {
  struct Case {
    const char* framing;
    bool whole;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"length", true, 26}, {"chunked", true, std::nullopt}, {"close", true, std::nullopt}, {"zero", true, 0},
      {"short", false, 36},
  };
  const std::string body = "abcdefghijklmnopqrstuvwxyz";
  const std::string body_error = "request or response body error for url (" + kApi + "/body)";
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.framing);
    control("POST", "/reset");
    script({{"path", "/body"}, {"reply", {{"body", body}, {"framing", c.framing}, {"chunk", 5}}}});
    auto response = http->send(get(kApi + "/body"));
    ASSERT_TRUE(response) << http_error_text(response.error());
    EXPECT_EQ((*response)->content_length(), c.length);
    auto text = (*response)->text();
    if (c.whole) {
      ASSERT_TRUE(text) << http_error_text(text.error());
      EXPECT_EQ(*text, std::string(c.framing) == "zero" ? "" : body);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(http_error_text(text.error()), body_error);
    }
  }

  // A length past every number is a broken head, not a body without a length; one
  // that fits is the length, however large.
  for (const auto& [length, answered] :
       {std::pair{"99999999999999999999999", false}, std::pair{"18446744073709551616", false},
        std::pair{"18446744073709551615", true}}) {
    SCOPED_TRACE(length);
    control("POST", "/reset");
    script({{"path", "/body"},
            {"reply",
             {{"body", body},
              {"framing", "close"},
              {"headers", json::array({json::array({"content-length", length})})}}}});
    auto response = http->send(get(kApi + "/body"));
    if (!answered) {
      ASSERT_FALSE(response);
      EXPECT_EQ(http_error_text(response.error()), "error sending request for url (" + kApi + "/body)");
      continue;
    }
    ASSERT_TRUE(response) << http_error_text(response.error());
    EXPECT_EQ((*response)->content_length(), UINT64_MAX);
  }

  // A connection reset while the body arrives: the first half has been read when the
  // stand-in is let go to cut the connection.
  control("POST", "/reset");
  script({{"path", "/body"}, {"reply", {{"body", body}, {"framing", "reset"}, {"hold", "cut"}}}});
  auto response = http->send(get(kApi + "/body"));
  ASSERT_TRUE(response) << http_error_text(response.error());
  auto first = (*response)->next_piece();
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, body.substr(0, 13));
  control("POST", "/release", R"({"name":"cut"})");
  auto rest = (*response)->text();
  ASSERT_FALSE(rest);
  EXPECT_EQ(http_error_text(rest.error()), body_error);
}

TEST_F(HttpClientE2e, LargeBodyPieceByPieceArrivesWhole) {
  std::string file(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>((i * 131) >> 3);
  file[0] = 'M';
  file[1] = 'Z';
  // The control port takes the file as it is.
  control("PUT", "/files/big.bin", file);
  auto http = client();
  ASSERT_TRUE(http);
  auto response = http->send(get("https://download.zorvelin.com/files/big.bin"));
  ASSERT_TRUE(response) << http_error_text(response.error());
  EXPECT_EQ((*response)->content_length(), file.size());
  std::string got;
  int pieces = 0;
  for (;;) {
    auto piece = (*response)->next_piece();
    ASSERT_TRUE(piece) << http_error_text(piece.error());
    if (!*piece) break;
    got += **piece;
    ++pieces;
  }
  EXPECT_GT(pieces, 1);
  EXPECT_TRUE(got == file);

  // Stopping early: the next request on a fresh response still works.
  auto again = http->send(get("https://download.zorvelin.com/files/big.bin"));
  ASSERT_TRUE(again);
  ASSERT_TRUE((*again)->next_piece());
  again->reset();
  EXPECT_TRUE(http->send(get(kApi + "/redirect/302/0")));
}

// A body past the request's cap is a body error as soon as the cap is passed: the
// pieces handed out before it stay within the cap, whatever the framing.
TEST_F(HttpClientE2e, BodyCapEndsTheReadAsABodyError) {
  const std::string body = "abcdefghijklmnopqrstuvwxyz";
  const std::string body_error = "request or response body error for url (" + kApi + "/body)";
  struct Case {
    const char* framing;
    std::uint64_t cap;
    bool whole;
  } cases[] = {
      {"length", 26, true},   {"length", 25, false}, {"chunked", 26, true},
      {"chunked", 25, false}, {"close", 26, true},   {"close", 0, false},
  };
  auto http = client();
  ASSERT_TRUE(http);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.framing) + " " + std::to_string(c.cap));
    control("POST", "/reset");
    script({{"path", "/body"}, {"reply", {{"body", body}, {"framing", c.framing}, {"chunk", 5}}}});
    HttpRequest request = get(kApi + "/body");
    request.body_cap = c.cap;
    auto response = http->send(request);
    ASSERT_TRUE(response) << http_error_text(response.error());
    auto text = (*response)->text();
    if (c.whole) {
      ASSERT_TRUE(text) << http_error_text(text.error());
      EXPECT_EQ(*text, body);
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(http_error_text(text.error()), body_error);
    }
  }

  std::string file(3 * 1024 * 1024, 'x');
  control("PUT", "/files/big.bin", file);
  HttpRequest big = get("https://download.zorvelin.com/files/big.bin");
  big.body_cap = 1024 * 1024;
  auto response = http->send(big);
  ASSERT_TRUE(response) << http_error_text(response.error());
  std::uint64_t delivered = 0;
  for (;;) {
    auto piece = (*response)->next_piece();
    if (!piece) {
      EXPECT_EQ(http_error_text(piece.error()),
                "request or response body error for url (https://download.zorvelin.com/files/big.bin)");
      break;
    }
    ASSERT_TRUE(*piece) << "the whole body arrived past the cap";
    delivered += (*piece)->size();
    ASSERT_LE(delivered, *big.body_cap);
  }
}

TEST_F(HttpClientE2e, TimeLimits) {
  auto http = client();
  ASSERT_TRUE(http);
  // A drip of 40 pieces 100 ms apart cannot finish within a total of one second.
  script({{"path", "/drip"}, {"reply", {{"body", std::string(40, 'd')}, {"chunk", 1}, {"drip_ms", 100}}}});
  HttpRequest drip = get(kApi + "/drip");
  drip.limits.total = std::chrono::milliseconds(1000);
  auto response = http->send(drip);
  ASSERT_TRUE(response) << http_error_text(response.error());
  auto text = (*response)->text();
  ASSERT_FALSE(text);
  EXPECT_EQ(http_error_text(text.error()), "request or response body error for url (" + kApi + "/drip)");

  // A service that takes the request and never answers trips the API limit.
  script({{"path", "/never"}, {"reply", {{"never", true}}}});
  HttpRequest never = get(kApi + "/never");
  never.limits.connect = std::chrono::milliseconds(2000);
  never.limits.total = std::chrono::milliseconds(800);
  auto silent = http->send(never);
  ASSERT_FALSE(silent);
  EXPECT_EQ(http_error_text(silent.error()), "error sending request for url (" + kApi + "/never)");
  EXPECT_EQ(request_log().size(), 2u);
}

TEST_F(HttpClientE2e, UnusableUrlsAreBuilderErrors) {
  auto http = client();
  ASSERT_TRUE(http);
  auto relative = http->send(get("not a url"));
  ASSERT_FALSE(relative);
  EXPECT_EQ(http_error_text(relative.error()), "builder error");
  auto ftp = http->send(get("ftp://api.zorvelin.com/x"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(http_error_text(ftp.error()), "builder error for url (ftp://api.zorvelin.com/x)");
  // Cut at the NUL it would fetch "/" of the same host.
  auto nul = http->send(get(kApi + std::string("/\0x", 3)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(http_error_text(nul.error()), "builder error");
  EXPECT_TRUE(request_log().empty());
}

}  // namespace
}  // namespace zv
