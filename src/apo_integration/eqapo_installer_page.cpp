/*
 * Supplies the addresses compiled into the build and cuts the direct link out of the page by plain
 * text search, without parsing the HTML.
 */
#include "apo_integration/eqapo_installer_page.h"

#include <algorithm>

#ifndef ZV_EQAPO_INSTALLER_PAGE_URL
#error "ZV_EQAPO_INSTALLER_PAGE_URL is set by the build"
#endif
#ifndef ZV_EQAPO_INSTALLER_LINK_PREFIX
#error "ZV_EQAPO_INSTALLER_LINK_PREFIX is set by the build"
#endif

namespace zv::eqapo {

InstallerAddresses installer_addresses() {
  return InstallerAddresses{ZV_EQAPO_INSTALLER_PAGE_URL, ZV_EQAPO_INSTALLER_LINK_PREFIX};
}

std::optional<std::string> extract_installer_url(std::string_view page, std::string_view link_prefix) {
  // An empty prefix would be found at position 0 and turn the start of the page into a link.
  if (link_prefix.empty()) return std::nullopt;
  const std::size_t start = page.find(link_prefix);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = page.substr(start);
  // A quote that is missing gives npos, the largest value, so the minimum picks the one that
  // exists; with neither, the whole rest is kept.
  rest = rest.substr(0, std::min(rest.find('"'), rest.find('\'')));
  std::string link;
  link.reserve(rest.size());
  constexpr std::string_view amp = "&amp;";
  for (std::size_t i = 0; i < rest.size();) {
    // The index jumps past the match, so text is decoded once: "&amp;amp;" becomes "&amp;".
    if (rest.substr(i, amp.size()) == amp) {
      link.push_back('&');
      i += amp.size();
    } else {
      link.push_back(rest[i++]);
    }
  }
  if (link.size() < link_prefix.size() || !link.starts_with(link_prefix)) return std::nullopt;
  return link;
}

}  // namespace zv::eqapo
