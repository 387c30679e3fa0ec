#pragma once
// The file operations on a given Equalizer APO configuration folder: writing
// the curve file, the status report (which also adds the Include line when it
// is missing) and the test that the folder exists.

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/expected.h"
#include "records/apo_results.h"
#include "records/command_error.h"
#include "records/eq_payload.h"

namespace zv::eqapo {

// One line for standard error, without its line break.
using ErrorLine = std::function<void(std::string_view)>;

// Makes config.txt include delta_game.txt, then replaces delta_game.txt
// with the request's text. The new text is written beside it and renamed
// over it (in place where the folder takes no new file), so Equalizer APO,
// which reloads on every change, never reads half a file.
Expected<EqWriteResult, CommandError> write_eq_config(const std::filesystem::path& config_dir,
                                                      const WriteEqConfigRequest& request);

// Never fails: problems are reported inside the result.
ApoCheckResult check_equalizer_apo(const std::filesystem::path& config_dir, bool is_elevated,
                                   const ErrorLine& error_line);

Expected<ApoVerifyResult, CommandError> verify_apo_installation(const std::filesystem::path& config_dir);

}  // namespace zv::eqapo
