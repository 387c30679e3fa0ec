#pragma once
// A signed-in user's presets on the web service. The payload is any JSON value
// and passes through both ways without being read.

#include <string>

#include "online/api.h"
#include "records/json_value.h"

namespace zv::online {

ApiCall cloud_list_presets_call(std::string token);
ApiCall cloud_save_preset_call(std::string token, std::string name, json::Value payload);
ApiCall cloud_delete_preset_call(std::string token, std::string_view id);

}  // namespace zv::online
