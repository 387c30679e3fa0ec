/*
 * Reads the current user's proxy switch, server and exemption list from one registry key; each
 * value is read on its own, so a missing one does not hide the others.
 */
#include "http_support/internet_settings.h"

#include "platform/registry_text.h"

namespace zv {
namespace {

constexpr const char* kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::optional<std::string> text_value(RegistryKey& key, const std::string& name) {
  auto value = key.get_value(name);
  if (!value || !*value || !is_text_type((*value)->type)) return std::nullopt;
  return registry_text_of(**value);
}

}  // namespace

std::optional<InternetSettings> read_internet_settings(Registry& registry) {
  auto key = registry.open_key(RegistryHive::current_user, kKey, RegistryAccess::read);
  if (!key) return std::nullopt;
  InternetSettings settings;
  auto enable = (*key)->get_value("ProxyEnable");
  if (enable && *enable) {
    const auto& data = (*enable)->data;
    std::uint64_t n = 0;
    // Joins up to eight bytes, lowest first, so 01 00 00 00 gives 1. The bound of 8 keeps the
    // shift below 64, beyond which it would be undefined.
    for (std::size_t i = 0; i < data.size() && i < 8; ++i) n |= static_cast<std::uint64_t>(data[i]) << (8 * i);
    settings.proxy_enable =
        ((*enable)->type == RegistryValueType::dword || (*enable)->type == RegistryValueType::qword ||
         (*enable)->type == RegistryValueType::binary) &&
        n != 0;
  }
  settings.proxy_server = text_value(**key, "ProxyServer").value_or("");
  settings.proxy_override = text_value(**key, "ProxyOverride").value_or("");
  return settings;
}

}  // namespace zv
