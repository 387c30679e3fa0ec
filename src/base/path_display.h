#pragma once
// Paths shown in messages and result fields: as Unicode text, with the parts that
// are not valid Unicode replaced by U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

namespace zv {

// The display form of a path (UTF-8). Lossy: ill-formed UTF-8 bytes (POSIX) or
// lone surrogates (Windows) become U+FFFD.
std::string path_display(const std::filesystem::path& path);

// A path from UTF-8 text. (A std::string given to std::filesystem::path is read in
// the ANSI code page on Windows, which loses characters.)
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace zv
