/*
 * Turns result records into the text of one flat JSON object each. The functions share no state:
 * each makes its own string, has a json::Writer fill it between begin_object and end_object, and
 * returns it. Keys are literals separate from the C++ field names, so renaming a field leaves the
 * output alone, while editing a literal changes what the reader of the JSON receives.
 */
#include "records/apo_results.h"

#include "records/json_writer.h"

namespace zv {

std::string serialize_download_progress(const DownloadProgress& progress) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("downloaded").unsigned_integer(progress.downloaded);
  // The key stays when the total is absent, so a reader can tell an unknown length from a length
  // of 0.
  w.key("total").unsigned_or_null(progress.total);
  // Written as given, not computed from the two counts above, so the caller has to keep the three
  // in step.
  w.key("percent").float64(progress.percent);
  w.key("phase").string(progress.phase);
  w.end_object();
  return out;
}

std::string serialize_download_result(const DownloadResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("path").string(result.path);
  w.key("bytes").unsigned_integer(result.bytes);
  w.key("opened").boolean(result.opened);
  w.end_object();
  return out;
}

std::string serialize_device_binding_result(const DeviceBindingResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("configPath").string(result.config_path);
  w.key("includePresent").boolean(result.include_present);
  w.end_object();
  return out;
}

std::string serialize_eq_write_result(const EqWriteResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("path").string(result.path);
  // Goes out as text with its unit, so a reader can't use it as a number directly.
  w.key("preamp").string(result.preamp);
  w.key("filterCount").unsigned_integer(result.filter_count);
  w.end_object();
  return out;
}

// No flag is derived from another here: config_exists without config_dir_exists would be written
// just so. Consistency is up to whoever fills the record.
std::string serialize_apo_check_result(const ApoCheckResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("configPath").string(result.config_path);
  w.key("configDir").string(result.config_dir);
  w.key("configDirExists").boolean(result.config_dir_exists);
  w.key("configExists").boolean(result.config_exists);
  w.key("deltaGamePath").string(result.delta_game_path);
  w.key("includePresent").boolean(result.include_present);
  w.key("includeInjected").boolean(result.include_injected);
  w.key("permissionDenied").boolean(result.permission_denied);
  w.key("isElevated").boolean(result.is_elevated);
  w.key("error").string_or_null(result.error);
  w.end_object();
  return out;
}

// The single member still goes out inside an object, so the reader finds the directory under a
// key, not as a bare string.
std::string serialize_apo_verify_result(const ApoVerifyResult& result) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("configDir").string(result.config_dir);
  w.end_object();
  return out;
}

std::string serialize_apo_details(const ApoDetails& details) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("installed").boolean(details.installed);
  w.key("pre").boolean(details.pre);
  w.key("post").boolean(details.post);
  w.key("mode").string(details.mode);
  w.end_object();
  return out;
}

}  // namespace zv
