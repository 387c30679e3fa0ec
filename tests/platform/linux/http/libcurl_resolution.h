#pragma once
// Where libcurl, which the Linux client follows redirects with, resolves a location
// against a base: the oracle of our own resolution, used where the HTTP library has
// none. Nothing when libcurl refuses either address.

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace zv {

inline std::optional<std::string> libcurl_resolution(const std::string& base, const std::string& location) {
  CURLU* url = curl_url();
  std::optional<std::string> out;
  char* text = nullptr;
  if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
      curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    // A fragment never goes on the wire; ours are dropped.
    out = std::string(text).substr(0, std::string_view(text).find('#'));
    curl_free(text);
  }
  curl_url_cleanup(url);
  return out;
}

}  // namespace zv
