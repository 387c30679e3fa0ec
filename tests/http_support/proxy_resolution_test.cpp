#include "http_support/proxy_resolution.h"

#include <gtest/gtest.h>

#include <map>

#include "http_support/internet_settings.h"
#include "platform/fake/registry/fake_registry.h"
#include "registry_values.h"

namespace zv {
namespace {

using Env = std::map<std::string, std::string, std::less<>>;

EnvLookup lookup(const Env& env) {
  return [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

InternetSettings enabled(std::string server, std::string override_list = "") {
  return InternetSettings{true, std::move(server), std::move(override_list)};
}

TEST(ProxyResolution, EnvironmentFirstThenInternetSettings) {
  const std::string api = "api.zorvelin.test";
  struct Case {
    const char* name;
    Env env;
    std::optional<InternetSettings> settings;
    std::string scheme;
    std::string host;
    std::optional<std::string> proxy;
  } cases[] = {
      {"nothing anywhere", {}, std::nullopt, "https", api, std::nullopt},
      {"HTTPS_PROXY for https", {{"HTTPS_PROXY", "http://p:1"}}, std::nullopt, "https", api, "http://p:1"},
      {"HTTPS_PROXY not for http", {{"HTTPS_PROXY", "http://p:1"}}, std::nullopt, "http", api, std::nullopt},
      {"upper-case HTTP_PROXY for http", {{"HTTP_PROXY", "p:2"}}, std::nullopt, "http", api, "http://p:2"},
      {"lower case wins",
       {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:1"}},
       std::nullopt,
       "https",
       api,
       "http://low:1"},
      {"empty lower case falls to upper",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://up:1"}},
       std::nullopt,
       "https",
       api,
       "http://up:1"},
      {"ALL_PROXY for both", {{"ALL_PROXY", "http://all:3"}}, std::nullopt, "http", api, "http://all:3"},
      {"scheme variable beats ALL_PROXY",
       {{"all_proxy", "http://all:3"}, {"HTTPS_PROXY", "http://s:4"}},
       std::nullopt,
       "https",
       api,
       "http://s:4"},
      {"credentials kept", {{"HTTPS_PROXY", "http://u:pw@p:1"}}, std::nullopt, "https", api, "http://u:pw@p:1"},
      {"environment beats settings",
       {{"HTTPS_PROXY", "http://env:1"}},
       enabled("reg:8080"),
       "https",
       api,
       "http://env:1"},
      {"NO_PROXY suffix",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "other.test, zorvelin.test"}},
       std::nullopt,
       "https",
       api,
       std::nullopt},
      {"NO_PROXY leading dot",
       {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".zorvelin.test"}},
       std::nullopt,
       "https",
       api,
       std::nullopt},
      {"NO_PROXY is not a substring match",
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "orvelin.test"}},
       std::nullopt,
       "https",
       api,
       "http://p:1"},
      {"NO_PROXY star", {{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, std::nullopt, "https", api, std::nullopt},
      {"NO_PROXY network",
       {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
       std::nullopt,
       "http",
       "10.2.3.4",
       std::nullopt},
      {"NO_PROXY also bypasses the settings",
       {{"NO_PROXY", "zorvelin.test"}},
       enabled("reg:8080"),
       "https",
       api,
       std::nullopt},
      {"settings single form, https", {}, enabled("reg:8080"), "https", api, "http://reg:8080"},
      {"settings single form, http", {}, enabled("reg:8080"), "http", api, "http://reg:8080"},
      {"settings disabled", {}, InternetSettings{false, "reg:8080", ""}, "https", api, std::nullopt},
      {"settings list form https", {}, enabled("http=h:1;https=s:2;ftp=f:3"), "https", api, "http://s:2"},
      {"settings list form http", {}, enabled("HTTP=h:1; https=s:2"), "http", api, "http://h:1"},
      {"settings list form without the scheme", {}, enabled("ftp=f:3;http=h:1"), "https", api, std::nullopt},
      {"settings fill only the unset scheme",
       {{"HTTP_PROXY", "http://env:1"}},
       enabled("http=h:1;https=s:2"),
       "https",
       api,
       "http://s:2"},
      {"override pattern", {}, enabled("reg:8080", "*.zorvelin.test;intranet"), "https", api, std::nullopt},
      {"override miss", {}, enabled("reg:8080", "*.other.test"), "https", api, "http://reg:8080"},
      {"override local bypasses dotless names", {}, enabled("reg:8080", "<local>"), "http", "intranet", std::nullopt},
      {"override local keeps dotted names", {}, enabled("reg:8080", "<local>"), "https", api, "http://reg:8080"},
      {"override not for environment proxies",
       {{"HTTPS_PROXY", "http://p:1"}},
       enabled("reg:8080", "*"),
       "https",
       api,
       "http://p:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_proxy({c.scheme, c.host}, lookup(c.env), c.settings), c.proxy) << c.name;
  }
}

TEST(InternetSettingsReader, ReadsTheThreeValuesOfTheCurrentUser) {
  FakeRegistry registry;
  EXPECT_FALSE(read_internet_settings(registry).has_value());
  const std::string key = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  registry.add_key(RegistryHive::current_user, key);
  registry.put(RegistryHive::current_user, key, "ProxyEnable", {RegistryValueType::dword, {1, 0, 0, 0}});
  registry.put(RegistryHive::current_user, key, "ProxyServer", test::reg_sz(u"http=h:1;https=s:2"));
  registry.put(RegistryHive::current_user, key, "ProxyOverride", test::reg_sz(u"<local>"));
  auto settings = read_internet_settings(registry);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->proxy_enable);
  EXPECT_EQ(settings->proxy_server, "http=h:1;https=s:2");
  EXPECT_EQ(settings->proxy_override, "<local>");

  registry.put(RegistryHive::current_user, key, "ProxyEnable", {RegistryValueType::dword, {0, 0, 0, 0}});
  EXPECT_FALSE(read_internet_settings(registry)->proxy_enable);
}

}  // namespace
}  // namespace zv
