#pragma once
// The two files the program shares with the maker's APO component: the
// settings file it writes ("apo-config.ini") and the spectrum file it reads
// ("apo-spectrum.bin").

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "apo_integration/apo_paths.h"
#include "base/expected.h"
#include "base/file_replace.h"
#include "records/apo_config.h"
#include "records/engine_records.h"

namespace zv {

// Each value in the settings file's float form (see float32_positional_text).
std::vector<std::string> format_float_list(const std::vector<float>& values);

// The 22 lines of the settings file, each ending in a line feed.
std::string apo_settings_text(const ApoConfig& settings);

// Replaces the file's contents so that the APO component reads the old text or
// the new one, never a mix (see replace_file). The error is the system's text.
Expected<void, std::string> replace_file_contents(const std::filesystem::path& file, std::string_view text,
                                                  const RenameFile& rename = {});

// The folder of the settings file: the program-data folder named by the
// environment joined with Zorvelin3. Nothing is created.
Expected<std::filesystem::path, std::string> apo_settings_folder(const ApoPaths& paths);

// Writes the settings file, making its folder first.
Expected<void, std::string> write_apo_settings(const ApoPaths& paths, const ApoConfig& settings,
                                               const RenameFile& rename = {});

// The part of the spectrum file that is read; bytes after it are never looked at.
inline constexpr std::size_t kApoSpectrumBytes = 1040;

// The snapshot held in the first 1040 bytes of a spectrum file, or the
// not-ready text when fewer bytes are given.
Expected<SpectrumSnapshot, std::string> parse_apo_spectrum(std::string_view bytes);

// Reads and parses the spectrum file.
Expected<SpectrumSnapshot, std::string> read_apo_spectrum(const ApoPaths& paths);

}  // namespace zv
