#include "apo_integration/eqapo_include.h"

#include <cerrno>
#include <fstream>
#include <optional>

#include "base/file_lock.h"
#include "base/file_replace.h"
#include "base/file_write.h"
#include "base/trim.h"
#include "base/utf.h"

namespace zv::eqapo {

namespace fs = std::filesystem;

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";  // U+FEFF in UTF-8

bool line_includes_delta(std::string_view line) {
  while (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
  line = trim_white_space(line);
  if (line.empty() || line.front() == '#' || line.front() == ';') return false;
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (!equals_ignoring_ascii_case(trim_white_space(line.substr(0, colon)), "include")) return false;
  std::string_view value = line.substr(colon + 1);
  value = trim_white_space(value.substr(0, value.find('#')));
  auto is_quote = [](char c) { return c == '"' || c == '\''; };
  while (!value.empty() && is_quote(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_quote(value.back())) value.remove_suffix(1);
  std::string name = normalise_include_path(value);
  std::string_view rest = name;
  while (rest.substr(0, 2) == "./") rest.remove_prefix(2);
  return equals_ignoring_ascii_case(rest, kCurveFileName);
}

enum class Utf16Order { none, little_endian, big_endian };

// UTF-16 by its byte-order mark, or without one by its NULs: no text in UTF-8 or
// a code page holds a NUL, while UTF-16 holds one in the high byte of every ASCII
// character, so the side with more NULs tells the order.
Utf16Order utf16_order(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16Order::little_endian;
  if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16Order::big_endian;
  std::size_t even = 0, odd = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
  }
  if (even + odd == 0) return Utf16Order::none;
  return odd >= even ? Utf16Order::little_endian : Utf16Order::big_endian;
}

// The text of UTF-16 bytes as UTF-8; an odd last byte is dropped.
std::string utf16_text(std::string_view bytes, Utf16Order order) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(order == Utf16Order::little_endian ? static_cast<char16_t>(first | (second << 8))
                                                       : static_cast<char16_t>((first << 8) | second));
  }
  return utf16_to_utf8(units);
}

// The file's text for reading: decoded from UTF-16 when it is that, else lossily as UTF-8.
std::string config_text(std::string_view bytes) {
  const Utf16Order order = utf16_order(bytes);
  return order == Utf16Order::none ? utf8_lossy(bytes) : utf16_text(bytes, order);
}

Expected<std::string, CommandError> read_bytes(const fs::path& path) {
  // Some systems open a folder for reading and fail only on the first read.
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    return unexpected(command_error_from_io(std::make_error_code(std::errc::is_a_directory), path));
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int code = errno ? errno : EIO;
    return unexpected(command_error_from_io(std::error_code(code, std::generic_category()), path));
  }
  std::string bytes;
  std::string piece(64 * 1024, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kConfigReadCap) return unexpected(command_error_from_io(kTooLargeCause, path));
  }
  if (in.bad()) return unexpected(command_error_from_io(std::error_code(EIO, std::generic_category()), path));
  return bytes;
}

}  // namespace

std::string normalise_include_path(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

bool config_includes_delta(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_includes_delta(line)) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

Expected<std::string, CommandError> read_text_lossy(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return unexpected(bytes.error());
  return config_text(*bytes);
}

Expected<bool, CommandError> ensure_delta_include(const fs::path& path, LinkPolicy links) {
  const FinalLink link = links == LinkPolicy::refuse ? FinalLink::refuse : FinalLink::follow;
  auto io_error = [&](const std::error_code& failed) {
    if (link == FinalLink::refuse && is_final_link_refusal(failed)) return command_error_from_io(kLinkCause, path);
    return command_error_from_io(failed, path);
  };
  if (links == LinkPolicy::refuse) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) return unexpected(command_error_from_io(kLinkCause, path));
  }
  // Another copy (the elevated finishing mode, a second start) may be at the
  // same file: the test and the write are one step for every copy, so the line
  // goes in once. The lock is on config.txt itself and follows it across a
  // replacement, so nothing of ours is left in Equalizer APO's folder.
  std::optional<FileLock> lock;
  {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      auto held = FileLock::acquire(path, false, link);
      if (!held) return unexpected(io_error(held.error()));
      lock.emplace(std::move(*held));
    }
  }
  auto bytes = read_bytes(path);
  if (!bytes) return unexpected(bytes.error());
  const std::string text = config_text(*bytes);
  if (config_includes_delta(text)) return false;
  // A reader of UTF-16 would see our ASCII line as garbage, and could no longer
  // read the rest of the file after it either.
  if (utf16_order(*bytes) != Utf16Order::none) return unexpected(command_error_from_io(kUtf16Cause, path));

  const std::string_view line_end = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string appended = *bytes;
  if (!text.empty() && text.back() != '\n') appended += line_end;
  appended += kIncludeLine;
  appended += line_end;
  // Whole or not at all: the file with the line is put in place at once where
  // the folder takes a new file, else written over the old one once the disk
  // has room for all of it. A full disk leaves the old file as it was. The file
  // keeps its owner and rights.
  FileReplacement how;
  how.link = link;
  if (const std::error_code failed = replace_file(path, appended, how)) return unexpected(io_error(failed));
  return true;
}

}  // namespace zv::eqapo
