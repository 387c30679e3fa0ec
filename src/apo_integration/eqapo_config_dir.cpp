/*
 * Resolves the Equalizer APO configuration folder through a chain of fallbacks. apo_config_dir
 * tries the environment if its source allows that, then config_dir_from_registry reads the install
 * path, decodes it with registry_text and lets config_dir_from_install_path interpret it. A step
 * that yields nothing ends in the default folder, so callers get a path but no promise that it
 * exists.
 */
#include "apo_integration/eqapo_config_dir.h"

#include "base/env.h"
#include "base/path_display.h"
#include "base/trim.h"
#include "base/utf.h"
#include "platform/registry_text.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

// Folds A to Z only, whatever the locale; the bytes of other UTF-8 characters must match exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Quotes need not be paired: a lone one at either end goes as well, and several in a row all go.
std::string_view strip_double_quotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

}  // namespace

fs::path default_config_dir() { return path_from_utf8(kDefaultConfigDir); }

std::optional<std::string> registry_text(const RegistryValue& value) {
  if (value.type != RegistryValueType::string && value.type != RegistryValueType::expand_string) {
    return std::nullopt;
  }
  const std::u16string units = registry_text_units(value);
  // One unpaired surrogate rejects the whole value, rather than giving a path with replaced
  // characters that names another folder.
  if (!is_valid_utf16(units)) return std::nullopt;
  return utf16_to_utf8(units);
}

std::optional<fs::path> config_dir_from_install_path(std::string_view text) {
  // Trimmed twice: the first pass exposes quotes behind outer blanks, the second removes blanks
  // that stood inside the quotes.
  const std::string_view cleaned = trim_white_space(strip_double_quotes(trim_white_space(text)));
  if (cleaned.empty()) return std::nullopt;
  const fs::path given = path_from_utf8(cleaned);
  // A trailing separator does not hide the last component ("C:\EqualizerAPO\"
  // names EqualizerAPO), but a root has none.
  fs::path named = given;
  while (named.filename().empty() && !named.relative_path().empty()) named = named.parent_path();
  const std::string last = path_display(named.filename());
  if (last.empty() || last == "..") return std::nullopt;
  // "C:\EqualizerAPO\config" comes back as given, "C:\EqualizerAPO\config\config.txt" loses its
  // last component, and "C:\EqualizerAPO" gains "config".
  if (equals_ignoring_ascii_case(last, "config")) return given;
  if (equals_ignoring_ascii_case(last, "config.txt")) return named.parent_path();
  return given / "config";
}

fs::path config_dir_from_registry(Registry& registry) {
  // The view is named explicitly, since a 32-bit process would otherwise be redirected to the
  // 32-bit keys.
  auto key = registry.open_key(RegistryHive::local_machine, std::string(kRegistryKey), RegistryAccess::read,
                               RegistryView::wow64_64);
  if (!key) {
    key = registry.open_key(RegistryHive::local_machine, std::string(kRegistryKey), RegistryAccess::read,
                            RegistryView::wow64_32);
  }
  if (!key) return default_config_dir();
  // A key that opens but lacks the value does not send us to the other view.
  const auto value = (*key)->get_value(std::string(kInstallPathValue));
  // Both layers are tested, the read and the value inside it, before the double dereference below.
  if (!value || !*value) return default_config_dir();
  const auto text = registry_text(**value);
  if (!text) return default_config_dir();
  return config_dir_from_install_path(*text).value_or(default_config_dir());
}

fs::path apo_config_dir(Registry& registry, ConfigDirSource source) {
  if (source == ConfigDirSource::environment_first) {
    if (auto value = env_var_path(kConfigDirVariable); value && !value->empty()) return *value;
  }
  return config_dir_from_registry(registry);
}

}  // namespace zv::eqapo
