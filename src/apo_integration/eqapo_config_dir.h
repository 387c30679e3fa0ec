#pragma once
// Where Equalizer APO keeps its configuration: an override from the
// environment, else the installation folder named in the registry, else the
// default installation. Computed afresh on every call and never cached.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace zv::eqapo {

inline constexpr std::string_view kConfigDirVariable = "ZORVELIN_APO_CONFIG_DIR";
inline constexpr std::string_view kRegistryKey = "SOFTWARE\\EqualizerAPO";
inline constexpr std::string_view kInstallPathValue = "InstallPath";
inline constexpr std::string_view kDefaultConfigDir = "C:\\Program Files\\EqualizerAPO\\config";

std::filesystem::path default_config_dir();

// The text of a REG_SZ or REG_EXPAND_SZ value (not expanded): its data read as
// UTF-16LE units up to the first NUL, an odd last byte ignored. Nothing for
// another type or data that is not valid UTF-16.
std::optional<std::string> registry_text(const RegistryValue& value);

// The configuration folder for an "InstallPath" text: blanks and double quotes
// around it removed; a last component "config" is the folder itself,
// "config.txt" names the file in it, anything else is the installation folder
// that holds "config". Nothing for an empty text or a path without a last
// component (a root, or one ending in "..").
std::optional<std::filesystem::path> config_dir_from_install_path(std::string_view text);

// From the registry only: the 64-bit view, else the 32-bit view when the key
// does not open there; every other problem gives the default folder.
std::filesystem::path config_dir_from_registry(Registry& registry);

// Whose folder is wanted. The elevated finishing mode must not take its folder
// from the caller's environment, so it asks for the registry's alone.
enum class ConfigDirSource { environment_first, registry_only };

// The folder; never fails. With environment_first a set, non-empty
// ZORVELIN_APO_CONFIG_DIR is taken unchanged.
std::filesystem::path apo_config_dir(Registry& registry, ConfigDirSource source);

}  // namespace zv::eqapo
