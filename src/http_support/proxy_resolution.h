#pragma once
// The proxy for one request, as a pure function of what the environment and the
// current user's Internet settings say. The environment comes first (HTTP_PROXY for
// http, HTTPS_PROXY for https, ALL_PROXY for both, NO_PROXY to bypass; the lower-case
// name wins over the upper-case one); where it leaves the proxy of a scheme unset, the
// Internet settings fill it in (ProxyEnable, ProxyServer, ProxyOverride).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

// The current user's "Internet Settings" as the registry holds them.
struct InternetSettings {
  bool proxy_enable = false;
  // "host:port" for every scheme, or "http=host:port;https=host:port;...".
  std::string proxy_server;
  // ";"-separated host patterns with "*" wildcards; "<local>" stands for every host
  // name without a dot.
  std::string proxy_override;
};

// Looks up an environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment, the HTTP clients' lookup unless a caller gives one: a
// value that is not valid Unicode counts as unset.
std::optional<std::string> process_env(std::string_view name);

struct ProxyTarget {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for IPv6
};

// The proxy URL ("http://host:port", credentials kept) to use, or nothing for a direct
// connection.
std::optional<std::string> resolve_proxy(const ProxyTarget& target, const EnvLookup& env,
                                         const std::optional<InternetSettings>& settings);

}  // namespace zv
