/*
 * Chooses the proxy for one target, or none. resolve_proxy lower-cases the scheme and host once,
 * takes the first source that names a proxy (the scheme's environment variable, the one for all
 * schemes, then the user's settings when enabled), and only then asks whether the host is exempt.
 * The list helpers share split, whose parts are views into the list, and compare against that
 * lower-cased host, so they must not be given one in mixed case.
 */
#include "http_support/proxy_resolution.h"

#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/env.h"

namespace zv {
namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Parts are trimmed and empty ones dropped, so "a, ,b" gives two.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t at = text.find(separator);
    std::string_view part = trim(text.substr(0, at));
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

// The lower-case variable when it is set and not empty, else the upper-case one.
std::optional<std::string> from_env(const EnvLookup& env, std::string_view lower_name, std::string_view upper_name) {
  for (std::string_view name : {lower_name, upper_name}) {
    // A value of blanks alone counts as unset, so the next name is still tried.
    if (auto value = env(name); value && !trim(*value).empty()) return std::string(trim(*value));
  }
  return std::nullopt;
}

// A proxy named without a scheme is an HTTP proxy.
std::string proxy_url(std::string_view value) {
  if (value.find("://") != std::string_view::npos) return std::string(value);
  return "http://" + std::string(value);
}

std::optional<std::uint32_t> parse_ipv4(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  for (std::string_view part : split(text, '.')) {
    if (part.empty() || part.size() > 3) return std::nullopt;
    unsigned n = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n > 255) return std::nullopt;
    address = (address << 8) | n;
    ++parts;
  }
  // The count is tested first, so back() and front() are not reached on empty text.
  if (parts != 4 || text.back() == '.' || text.front() == '.') return std::nullopt;
  return address;
}

// NO_PROXY: "," between entries; "*" matches every host; an entry matches its own
// name and every name below it (a leading "." or "*." changes nothing); IPv4 entries
// may name a network as address/bits.
bool no_proxy_matches(std::string_view list, const std::string& host) {
  for (std::string_view raw : split(list, ',')) {
    std::string entry = ascii_lower(raw);
    if (entry == "*") return true;
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      auto net = parse_ipv4(std::string_view(entry).substr(0, slash));
      auto ip = parse_ipv4(host);
      int bits = -1;
      // stoi throws when it finds no number or one too large; -1 then fails the range test and the
      // entry is skipped.
      try {
        bits = std::stoi(entry.substr(slash + 1));
      } catch (...) {
        bits = -1;
      }
      if (net && ip && bits >= 0 && bits <= 32) {
        std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        if ((*net & mask) == (*ip & mask)) return true;
      }
      continue;
    }
    if (entry.starts_with("*.")) entry.erase(0, 2);
    else if (entry.starts_with(".")) entry.erase(0, 1);
    // Lets "[::1]" match a host given as "::1".
    if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']') entry = entry.substr(1, entry.size() - 2);
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The "." required before the suffix keeps "badsite.test" from matching "site.test", while
    // "a.site.test" does match.
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative "*" matching with one backtrack point.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last "*" takes one more character and matching restarts behind it.
      // Earlier stars need no second look, as the last one can absorb whatever they could.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool override_matches(std::string_view list, const std::string& host) {
  for (std::string_view raw : split(list, ';')) {
    std::string pattern = ascii_lower(raw);
    if (pattern == "<local>") {
      // A colon means an IPv6 address, which has no dot either but is not a local name.
      if (host.find('.') == std::string::npos && host.find(':') == std::string::npos) return true;
      continue;
    }
    if (wildcard_match(pattern, host)) return true;
  }
  return false;
}

// The ProxyServer entry for a scheme: the single form serves every scheme; the list
// form "http=a:1;https=b:2" names each.
std::optional<std::string> server_for(std::string_view server, const std::string& scheme) {
  if (server.find('=') == std::string_view::npos) {
    std::string_view value = trim(server);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  for (std::string_view entry : split(server, ';')) {
    std::size_t eq = entry.find('=');
    // Once the list holds a "=", an entry without one serves no scheme.
    if (eq == std::string_view::npos) continue;
    if (ascii_lower(trim(entry.substr(0, eq))) != scheme) continue;
    std::string_view value = trim(entry.substr(eq + 1));
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> resolve_proxy(const ProxyTarget& target, const EnvLookup& env,
                                         const std::optional<InternetSettings>& settings) {
  const std::string scheme = ascii_lower(target.scheme);
  const std::string host = ascii_lower(target.host);
  // Every scheme but https reads the http variables.
  std::optional<std::string> chosen =
      scheme == "https" ? from_env(env, "https_proxy", "HTTPS_PROXY") : from_env(env, "http_proxy", "HTTP_PROXY");
  if (!chosen) chosen = from_env(env, "all_proxy", "ALL_PROXY");
  bool from_settings = false;
  if (!chosen && settings && settings->proxy_enable) {
    chosen = server_for(settings->proxy_server, scheme);
    from_settings = chosen.has_value();
  }
  if (!chosen) return std::nullopt;
  // The environment's exemptions hold for a proxy from the settings too, while the settings' own
  // list below applies just to a proxy that came from them.
  if (auto no_proxy = from_env(env, "no_proxy", "NO_PROXY"); no_proxy && no_proxy_matches(*no_proxy, host)) {
    return std::nullopt;
  }
  // from_settings is true only when `settings` holds a value, so the dereference is valid.
  if (from_settings && override_matches(settings->proxy_override, host)) return std::nullopt;
  return proxy_url(*chosen);
}

std::optional<std::string> process_env(std::string_view name) {
  auto value = env_var(name);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace zv
