#pragma once
// How a request for the program's own origin is answered from the embedded page:
// the path is resolved against the asset table (the path, then with ".html", then
// with "/index.html", then "index.html"), the Brotli stream is decoded, and the
// content type is taken from the content's signature or the requested name.
// Free of Qt, so it is tested on its own.

#include <optional>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "platform/asset_table.h"

namespace zv {

struct ServedFile {
  std::string content;
  std::string content_type;
};

// The decoded bytes of one Brotli stream; none when it does not decode.
std::optional<std::string> decode_brotli(std::span<const std::uint8_t> stream);

// The table key of a name: split at "/" and "\", empty and "." parts dropped,
// joined with "/" behind a leading "/".
std::string asset_key(std::string_view name);

// The content type from the content's signature, else from the name's extension.
std::string content_type_for(std::string_view name, std::string_view content);

// Answers the path part of a request address (still percent-encoded); fails with
// "asset not found: " and the name when nothing resolves.
Expected<ServedFile, std::string> serve_page_request(const AssetTable& table, std::string_view raw_path);

}  // namespace zv
