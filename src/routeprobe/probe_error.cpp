/*
 * Renders either kind of probe error as text, in a plain form for reading and a debug form that
 * keeps the structure.
 */
#include "routeprobe/probe_error.h"

#include "base/unicode.h"

namespace zv::routeprobe {

std::string plain_text(const ProbeError& error) {
  if (const auto* text = std::get_if<TextError>(&error)) return text->message;
  return std::get<audio::AudioError>(error).text();
}

// Text errors come out as just the quoted message; audio errors also show their kind, and an
// absent message stays distinct from an empty one.
std::string debug_form(const ProbeError& error) {
  if (const auto* text = std::get_if<TextError>(&error)) return zv::quoted_form(text->message);
  const auto& audio_error = std::get<audio::AudioError>(error);
  std::string form = "Error { kind: ";
  form += audio::error_kind_name(audio_error.kind);
  form += ", message: ";
  form += zv::optional_quoted_form(audio_error.message ? std::optional<std::string_view>(*audio_error.message)
                                                       : std::nullopt);
  form += " }";
  return form;
}

}  // namespace zv::routeprobe
