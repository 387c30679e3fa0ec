#pragma once
// Reads the current user's proxy settings through the registry port.

#include <optional>

#include "http_support/proxy_resolution.h"
#include "platform/registry.h"

namespace zv {

// Nothing when the key cannot be opened; unreadable or missing values count as absent.
std::optional<InternetSettings> read_internet_settings(Registry& registry);

}  // namespace zv
