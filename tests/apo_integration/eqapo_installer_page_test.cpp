// The installer's download page: the direct link read from it, and the
// addresses this build was configured with.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "apo_integration/eqapo_installer_page.h"

namespace zv::eqapo {
namespace {

namespace fs = std::filesystem;

// Pins how the direct download link is cut out of a page's raw text by searching for a known
// prefix, and what form the configured addresses have. The table feeds small page fragments to
// extract_installer_url, and the last test reads installer_addresses without any page.
const std::string kPrefix = "https://dl.example.test/project/equalizerapo/1.4.2/EqualizerAPO-x64-1.4.2.exe";

TEST(ExtractInstallerUrlTest, Table) {
  struct Case {
    const char* name;
    std::string page;
    std::optional<std::string> link;
  };
  // The link runs from the first exact, case-sensitive match of the prefix to the nearest quote of
  // either kind, or to the end of the text. Only &amp; is decoded, in a single pass: "&amp;amp;b"
  // gives "&amp;b", not "&b".
  const std::vector<Case> cases = {
      {"the first of two links", "<a href=\"" + kPrefix + "?a=1\">x</a> <a href=\"" + kPrefix + "?b=2\">",
       kPrefix + "?a=1"},
      {"&amp; decoded", "href=\"" + kPrefix + "?ts=1&amp;use_mirror=x\" next", kPrefix + "?ts=1&use_mirror=x"},
      {"decoded once, left to right", "\"" + kPrefix + "?a=&amp;amp;b\"", kPrefix + "?a=&amp;b"},
      {"other entities stay", "\"" + kPrefix + "?a=&lt;&#38;\"", kPrefix + "?a=&lt;&#38;"},
      {"a single quote first", "href='" + kPrefix + "?x=1' data=\"y\"", kPrefix + "?x=1"},
      {"a double quote before a single one", "\"" + kPrefix + "?x\" 'y'", kPrefix + "?x"},
      {"no quote: to the end of the text", "see " + kPrefix + "/rest of page ", kPrefix + "/rest of page "},
      {"the prefix alone", "\"" + kPrefix + "\"", kPrefix},
      {"no prefix", "<a href=\"https://dl.example.test/project/other.exe\">", std::nullopt},
      {"the prefix in other case",
       "\"" +
           std::string("HTTPS://DL.EXAMPLE.TEST/project/equalizerapo/1.4.2/"
                       "EqualizerAPO-x64-1.4.2.exe") +
           "\"",
       std::nullopt},
      {"the prefix cut short", "\"" + kPrefix.substr(0, kPrefix.size() - 1) + "\"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_installer_url(c.page, kPrefix), c.link) << c.name;
  }
}

TEST(InstallerAddressesTest, TheBuildsAddressesAreHttpsWithTheirPaths) {
  // Only the scheme and the end of the path are compared, so the host may differ between
  // configurations.
  const InstallerAddresses a = installer_addresses();
  EXPECT_TRUE(a.page_url.starts_with("https://")) << a.page_url;
  EXPECT_TRUE(a.page_url.ends_with("/projects/equalizerapo/files/1.4.2/EqualizerAPO-x64-1.4.2.exe/download"));
  EXPECT_TRUE(a.link_prefix.starts_with("https://")) << a.link_prefix;
  EXPECT_TRUE(a.link_prefix.ends_with("/project/equalizerapo/1.4.2/EqualizerAPO-x64-1.4.2.exe"));
}

}  // namespace
}  // namespace zv::eqapo
