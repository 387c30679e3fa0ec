#pragma once
// What every adapter of the HTTP port does alike once a response's head has arrived:
// reading the length it names and the rest of its body as text.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.h"
#include "http_support/charset.h"
#include "platform/http.h"

namespace zv {

// A "content-length" value as a length, when it is one plain decimal number.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The length the response's first "content-length" names, as parse_content_length reads it.
std::optional<std::uint64_t> named_content_length(const HttpResponse& response);

// Whether the first "content-length" of a head is a decimal number too large for
// any length: a broken head, which the adapters fail as a request error, rather
// than a response without a length whose body would be read to the connection's end.
bool content_length_overflows(const std::vector<HttpHeader>& headers);

// The rest of the body, read piece by piece and decoded by the charset of
// "content-type"; `legacy` as in decode_body_text. The first failed piece is the answer.
Expected<std::string, HttpError> read_body_text(HttpResponse& response, const LegacyTextDecoder* legacy);

// The bytes of a body counted against a request's body_cap.
class BodyCapCount {
 public:
  explicit BodyCapCount(std::optional<std::uint64_t> cap) : cap_(cap) {}
  // False when a piece of this size would pass the cap; it is then not counted.
  bool take(std::size_t size) {
    if (cap_ && size > *cap_ - counted_) return false;
    counted_ += size;
    return true;
  }

 private:
  std::optional<std::uint64_t> cap_;
  std::uint64_t counted_ = 0;
};

// The response of an adapter whose last hop is a `Source`: status(), headers(), and
// next(std::string&) answering Source::Piece::data, end or failure. `Decoder` is the
// platform's converter of legacy charsets.
template <class Source, class Decoder>
class StreamedHttpResponse final : public HttpResponse {
 public:
  StreamedHttpResponse(std::unique_ptr<Source> source, std::string url, std::optional<std::uint64_t> body_cap)
      : source_(std::move(source)), url_(std::move(url)), cap_(body_cap) {
    length_ = named_content_length(*this);
  }

  std::uint16_t status() const override { return static_cast<std::uint16_t>(source_->status()); }
  std::optional<std::uint64_t> content_length() const override { return length_; }
  const std::vector<HttpHeader>& headers() const override { return source_->headers(); }
  const std::string& url() const override { return url_; }

  Expected<std::string, HttpError> text() override {
    static const Decoder legacy;
    return read_body_text(*this, &legacy);
  }

  Expected<std::optional<std::string>, HttpError> next_piece() override {
    std::string piece;
    switch (source_->next(piece)) {
      case Source::Piece::data:
        if (!cap_.take(piece.size())) break;
        return std::optional<std::string>(std::move(piece));
      case Source::Piece::end:
        return std::optional<std::string>{};
      case Source::Piece::failure:
        break;
    }
    return unexpected(HttpError{HttpErrorKind::body, url_});
  }

 private:
  std::unique_ptr<Source> source_;
  std::string url_;
  BodyCapCount cap_;
  std::optional<std::uint64_t> length_;
};

}  // namespace zv
