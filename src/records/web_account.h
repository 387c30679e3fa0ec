#pragma once
// Web API records of the account requests and the cloud presets, and the forms
// the page receives from them. A preset's payload is any JSON value, kept whole.

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "records/json_value.h"

namespace zv {

struct AuthUser {
  std::string id;
  std::string email;
  std::string created_at;

  bool operator==(const AuthUser&) const = default;
};

// Body of the login and the registration response.
struct AuthSession {
  std::string token;
  AuthUser user;

  bool operator==(const AuthSession&) const = default;
};

// Body of the current-account response.
struct Me {
  AuthUser user;

  bool operator==(const Me&) const = default;
};

struct CloudPreset {
  std::string id;
  std::string name;
  json::Value payload;  // null accepted and kept
  std::string created_at;
  std::string updated_at;

  bool operator==(const CloudPreset&) const = default;
};

// The two one-key bodies of the presets requests; both are named "Payload" in
// error texts.
struct SavedPresetPayload {
  CloudPreset preset;

  bool operator==(const SavedPresetPayload&) const = default;
};

struct PresetListPayload {
  std::vector<CloudPreset> presets;

  bool operator==(const PresetListPayload&) const = default;
};

Expected<AuthSession, std::string> decode_auth_session(std::string_view body);
Expected<Me, std::string> decode_me(std::string_view body);
Expected<SavedPresetPayload, std::string> decode_saved_preset(std::string_view body);
Expected<PresetListPayload, std::string> decode_preset_list(std::string_view body);

std::string serialize_auth_session(AuthSession session);
std::string serialize_saved_preset(CloudPreset preset);
// Appends one object.
void serialize_auth_user(const AuthUser& user, std::string& out);
void serialize_cloud_preset(const CloudPreset& preset, std::string& out);
// The page's list: "[" objects separated by "," "]".
std::string serialize_cloud_preset_list(const std::vector<CloudPreset>& presets);

}  // namespace zv
