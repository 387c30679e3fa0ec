#pragma once
// Where Equalizer APO's installer is fetched from: its public download page
// and the direct mirror link in it.

#include <optional>
#include <string>
#include <string_view>

namespace zv::eqapo {

struct InstallerAddresses {
  std::string page_url;     // the public download page
  std::string link_prefix;  // where every direct mirror link of the installer begins
};

// The addresses this build was configured with.
InstallerAddresses installer_addresses();

// The direct link in the download page: from the first occurrence of the prefix to
// the first quote of either kind (or the end), "&amp;" turned into "&". None when the
// prefix is missing.
std::optional<std::string> extract_installer_url(std::string_view page, std::string_view link_prefix);

}  // namespace zv::eqapo
