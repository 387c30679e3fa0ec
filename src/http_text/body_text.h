#pragma once
// What every adapter of the HTTP port does alike once a response's head has arrived:
// reading the length it names and the rest of its body as text.

#include <cstdint>
#include <optional>
#include <string>

#include "base/expected.h"
#include "http_text/charset.h"
#include "platform/http.h"

namespace zv {

// The length "content-length" names, when it is one plain decimal number.
std::optional<std::uint64_t> named_content_length(const HttpResponse& response);

// The rest of the body, read piece by piece and decoded by the charset of
// "content-type"; `legacy` as in decode_body_text. The first failed piece is the answer.
Expected<std::string, HttpError> read_body_text(HttpResponse& response, const LegacyTextDecoder* legacy);

}  // namespace zv
