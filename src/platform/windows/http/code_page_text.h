#pragma once
// The legacy encodings of response bodies through the system's code pages
// (MultiByteToWideChar).

#include "http_support/charset.h"

namespace zv {

class CodePageTextDecoder final : public LegacyTextDecoder {
 public:
  std::optional<std::string> decode(std::string_view encoding, std::string_view bytes) const override;
};

}  // namespace zv
