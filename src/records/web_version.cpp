/*
 * Turns web API response bodies into records, and records into the JSON text handed to the page.
 * Decoding is table-driven: each record has a constant shape listing its keys with a reader for
 * each, and the shapes nest, so one call on the outer shape walks the whole body. Writing goes the
 * other way, by explicit writer calls in a fixed key order. The two directions share no tables, so
 * a field added to a record has to be added to its shape and to its serializer separately.
 */
#include "records/web_version.h"

#include "records/body_reader.h"
#include "records/json_writer.h"

namespace zv {

namespace {

using json::BodyField;
using json::BodyShape;
using json::ReadStatus;
using json::TextReader;

// The flag after each key tells required fields from optional ones: a body without notes or url
// still decodes, and those strings keep their empty default. The template's number is the row
// count and has to grow with the table.
const BodyShape<LatestVersion, 3> kLatestVersionShape{
    "LatestVersion",
    {{
        {"version", true, [](TextReader& in, LatestVersion& r) { return json::read_text(in, r.version); }},
        {"notes", false, [](TextReader& in, LatestVersion& r) { return json::read_text(in, r.notes); }},
        {"url", false, [](TextReader& in, LatestVersion& r) { return json::read_text(in, r.url); }},
    }}};

const BodyShape<LatestVersionPayload, 1> kLatestVersionPayloadShape{
    "LatestVersionPayload",
    {{
        {"latest", true,
         [](TextReader& in, LatestVersionPayload& r) { return json::read_record(in, kLatestVersionShape, r.latest); }},
    }}};

const BodyShape<Announcement, 5> kAnnouncementShape{
    "Announcement",
    {{
        {"id", true, [](TextReader& in, Announcement& r) { return json::read_text(in, r.id); }},
        {"title", true, [](TextReader& in, Announcement& r) { return json::read_text(in, r.title); }},
        {"body", true, [](TextReader& in, Announcement& r) { return json::read_text(in, r.body); }},
        {"level", true, [](TextReader& in, Announcement& r) { return json::read_text(in, r.level); }},
        {"createdAt", true, [](TextReader& in, Announcement& r) { return json::read_text(in, r.created_at); }},
    }}};

// Gives read_list a plain function to call for each array element, which binds the element type to
// its shape.
ReadStatus read_announcement(TextReader& in, Announcement& a) { return json::read_record(in, kAnnouncementShape, a); }

const BodyShape<AnnouncementsResponse, 1> kAnnouncementsShape{"AnnouncementsResponse",
                                                              {{
                                                                  {"announcements", true,
                                                                   [](TextReader& in, AnnouncementsResponse& r) {
                                                                     return json::read_list(in, r.announcements,
                                                                                            read_announcement);
                                                                   }},
                                                              }}};

}  // namespace

Expected<LatestVersionPayload, std::string> decode_latest_version(std::string_view body) {
  return json::decode_response_body(body, kLatestVersionPayloadShape);
}

Expected<AnnouncementsResponse, std::string> decode_announcements(std::string_view body) {
  return json::decode_response_body(body, kAnnouncementsShape);
}

// Both optional fields keep their key when they hold no value, so the page finds the same five
// keys in each object.
std::string serialize_update_info(UpdateInfo info) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("currentVersion").string(info.current_version);
  w.key("latestVersion").string_or_null(info.latest_version);
  w.key("available").boolean(info.available);
  w.key("message").string(info.message);
  w.key("url").string_or_null(info.url);
  w.end_object();
  return out;
}

// Appends instead of returning, so a list can be built in one string. The writer is new on each
// call and knows nothing of text already in the buffer, which leaves separators to the caller.
void serialize_announcement(const Announcement& announcement, std::string& out) {
  json::Writer w(out);
  w.begin_object();
  w.key("id").string(announcement.id);
  w.key("title").string(announcement.title);
  w.key("body").string(announcement.body);
  w.key("level").string(announcement.level);
  w.key("createdAt").string(announcement.created_at);
  w.end_object();
}

std::string serialize_announcement_list(const std::vector<Announcement>& announcements) {
  std::string out = "[";
  for (std::size_t i = 0; i < announcements.size(); ++i) {
    // The comma goes before each element except the first: no elements give "[]", two give
    // "[{...},{...}]".
    if (i > 0) out.push_back(',');
    serialize_announcement(announcements[i], out);
  }
  out.push_back(']');
  return out;
}

}  // namespace zv
