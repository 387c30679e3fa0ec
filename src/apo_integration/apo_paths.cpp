/*
 * An override is returned without asking the shell; a failed shell lookup is reduced to its text.
 */
#include "apo_integration/apo_paths.h"

namespace zv {

Expected<std::filesystem::path, std::string> apo_resource_folder(const ApoPaths& paths, const shell::App& app) {
  if (paths.resource_folder) return *paths.resource_folder;
  auto folder = app.resource_dir();
  if (!folder) return unexpected(folder.error().text);
  return *folder;
}

}  // namespace zv
