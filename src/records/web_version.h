#pragma once
// Web API records of the version query and the announcements query, and the
// forms the page receives from them (UpdateInfo, the list of announcements).

#include <optional>
#include <string>
#include <vector>

#include "base/expected.h"

namespace zv {

struct LatestVersion {
  std::string version;
  std::string notes;  // empty when absent
  std::string url;    // empty when absent

  bool operator==(const LatestVersion&) const = default;
};

struct LatestVersionPayload {
  LatestVersion latest;

  bool operator==(const LatestVersionPayload&) const = default;
};

struct Announcement {
  std::string id;
  std::string title;
  std::string body;
  std::string level;
  std::string created_at;

  bool operator==(const Announcement&) const = default;
};

struct AnnouncementsResponse {
  std::vector<Announcement> announcements;

  bool operator==(const AnnouncementsResponse&) const = default;
};

struct UpdateInfo {
  std::string current_version;
  std::optional<std::string> latest_version;
  bool available = false;
  std::string message;
  std::optional<std::string> url;
};

// Body decoders: the error text names the place of the fault.
Expected<LatestVersionPayload, std::string> decode_latest_version(std::string_view body);
Expected<AnnouncementsResponse, std::string> decode_announcements(std::string_view body);

std::string serialize_update_info(UpdateInfo info);
// Appends one announcement object.
void serialize_announcement(const Announcement& announcement, std::string& out);
// The page's list: "[" objects separated by "," "]".
std::string serialize_announcement_list(const std::vector<Announcement>& announcements);

}  // namespace zv
