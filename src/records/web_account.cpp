/*
 * Decodes the account and preset response bodies into records and writes records back as JSON for
 * the page. Each record read has a constant shape table that ties a key to a small function
 * filling one field from the reader; nested records are read by passing their own table along. The
 * public decoders only pair a body with its table. The serializers are written by hand with fixed
 * key order, so a new field has to be added both to its table and to its serializer.
 */
#include "records/web_account.h"

#include "records/body_reader.h"
#include "records/json_writer.h"

namespace zv {

namespace {

using json::BodyShape;
using json::ReadStatus;
using json::TextReader;

const BodyShape<AuthUser, 3> kAuthUserShape{
    "AuthUser",
    {{
        {"id", true, [](TextReader& in, AuthUser& r) { return json::read_text(in, r.id); }},
        {"email", true, [](TextReader& in, AuthUser& r) { return json::read_text(in, r.email); }},
        {"createdAt", true, [](TextReader& in, AuthUser& r) { return json::read_text(in, r.created_at); }},
    }}};

const BodyShape<AuthSession, 2> kAuthSessionShape{
    "AuthSession",
    {{
        {"token", true, [](TextReader& in, AuthSession& r) { return json::read_text(in, r.token); }},
        {"user", true, [](TextReader& in, AuthSession& r) { return json::read_record(in, kAuthUserShape, r.user); }},
    }}};

// Uses the same user table as the session body, so a change to the user's fields reaches both
// responses.
const BodyShape<Me, 1> kMeShape{
    "Me",
    {{
        {"user", true, [](TextReader& in, Me& r) { return json::read_record(in, kAuthUserShape, r.user); }},
    }}};

const BodyShape<CloudPreset, 5> kCloudPresetShape{
    "CloudPreset",
    {{
        {"id", true, [](TextReader& in, CloudPreset& r) { return json::read_text(in, r.id); }},
        {"name", true, [](TextReader& in, CloudPreset& r) { return json::read_text(in, r.name); }},
        {"payload", true, [](TextReader& in, CloudPreset& r) { return in.read_value(r.payload); }},
        {"createdAt", true, [](TextReader& in, CloudPreset& r) { return json::read_text(in, r.created_at); }},
        {"updatedAt", true, [](TextReader& in, CloudPreset& r) { return json::read_text(in, r.updated_at); }},
    }}};

// A named function, so that the single-preset body and the list's element reader share one way of
// reading a preset.
ReadStatus read_cloud_preset(TextReader& in, CloudPreset& p) { return json::read_record(in, kCloudPresetShape, p); }

const BodyShape<SavedPresetPayload, 1> kSavedPresetShape{
    "Payload",
    {{
        {"preset", true, [](TextReader& in, SavedPresetPayload& r) { return read_cloud_preset(in, r.preset); }},
    }}};

const BodyShape<PresetListPayload, 1> kPresetListShape{
    "Payload",
    {{
        {"presets", true,
         [](TextReader& in, PresetListPayload& r) { return json::read_list(in, r.presets, read_cloud_preset); }},
    }}};

}  // namespace

Expected<AuthSession, std::string> decode_auth_session(std::string_view body) {
  return json::decode_response_body(body, kAuthSessionShape);
}

Expected<Me, std::string> decode_me(std::string_view body) { return json::decode_response_body(body, kMeShape); }

Expected<SavedPresetPayload, std::string> decode_saved_preset(std::string_view body) {
  return json::decode_response_body(body, kSavedPresetShape);
}

Expected<PresetListPayload, std::string> decode_preset_list(std::string_view body) {
  return json::decode_response_body(body, kPresetListShape);
}

void serialize_auth_user(const AuthUser& user, std::string& out) {
  // A fresh Writer starts with no comma due, even when `out` already holds text. Whoever appends
  // this object after another element must therefore place the comma, as the session serializer
  // does.
  json::Writer w(out);
  w.begin_object();
  w.key("id").string(user.id);
  w.key("email").string(user.email);
  w.key("createdAt").string(user.created_at);
  w.end_object();
}

std::string serialize_auth_session(AuthSession session) {
  std::string out = "{";
  json::append_string(out, "token");
  out.push_back(':');
  json::append_string(out, session.token);
  out += ",";
  json::append_string(out, "user");
  out.push_back(':');
  serialize_auth_user(session.user, out);
  out.push_back('}');
  return out;
}

void serialize_cloud_preset(const CloudPreset& preset, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("id").string(preset.id);
  w.key("name").string(preset.name);
  w.key("payload").value(preset.payload);
  w.key("createdAt").string(preset.created_at);
  w.key("updatedAt").string(preset.updated_at);
  w.end_object();
}

// Gives the bare preset object, without the "preset" key that wraps it in the response body, so
// the result is not input for decode_saved_preset.
std::string serialize_saved_preset(CloudPreset preset) {
  std::string out;
  serialize_cloud_preset(preset, out);
  return out;
}

std::string serialize_cloud_preset_list(const std::vector<CloudPreset>& presets) {
  std::string out = "[";
  for (std::size_t i = 0; i < presets.size(); ++i) {
    // Each preset is written by its own Writer, which knows nothing of the one before, so the
    // separator is added here. No presets give [], and two give [{...},{...}].
    if (i > 0) out.push_back(',');
    serialize_cloud_preset(presets[i], out);
  }
  out.push_back(']');
  return out;
}

}  // namespace zv
