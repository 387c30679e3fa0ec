#pragma once
// The public face of the records module: the JSON value, reader and writer, and
// every record that crosses the page boundary or the web API.

#include "records/apo_config.h"
#include "records/apo_results.h"
#include "records/command_error.h"
#include "records/decode.h"
#include "records/engine_records.h"
#include "records/eq_payload.h"
#include "records/json_reader.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "records/web_account.h"
#include "records/web_version.h"
