#pragma once
// Replacing a file's whole contents so that a reader sees the old bytes or the
// new ones, never a mix: the new bytes go to a file of their own beside the old
// one, which is then renamed over it. Where the folder refuses a new file for
// want of rights, or the rename is refused (for want of rights; on Windows, a
// reader holding the file without delete sharing), the file is rewritten in
// place instead, as a plain write would. Any other failure (a full disk, an
// exhausted quota) leaves the old file whole and is answered.

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/file_write.h"

namespace zv {

using RenameFile = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;

struct FileReplacement {
  // The rights of the file on POSIX. An existing file keeps its own unless
  // `mode_always`; a new one gets `mode` whatever the umask, or, without one,
  // 0666 less the umask.
  std::optional<unsigned> mode;
  bool mode_always = false;
  // follow: a link at the name stays, and the file it leads to is replaced.
  // refuse: a link at the name is an error (ELOOP; ERROR_CANT_ACCESS_FILE on
  // Windows) and nothing is written.
  FinalLink link = FinalLink::follow;
  // The system's rename unless a test stands in.
  RenameFile rename;
};

// Replaces the contents of `file` (made when missing; its folder must exist).
// An existing file that may not be written is refused as a write in place would
// be. When the new bytes cannot be written in full the old file is left as it
// was. On POSIX the file keeps its owner and group, and a new one is given to
// the user an elevated copy acts for when its folder is that user's (see
// give_to_folder_user). The new bytes reach the disk before the rename. Several
// writers of one file at once each leave a whole file. Temporary files of this naming that an earlier write left behind
// (a killed process, a full disk) and that no writer holds any more are removed.
std::error_code replace_file(const std::filesystem::path& file, std::string_view bytes,
                             const FileReplacement& how = {});

// Whether `entry` is a name replace_file gives, or once gave, its temporary
// files beside `file_name`: the name followed by ".tmp", or by ".", digits and
// hyphens, and ".tmp".
bool is_replacement_temporary(std::string_view entry, std::string_view file_name);

// A temporary name beside `file` that no other writer of this or another
// process picks at the same time.
std::filesystem::path replacement_temporary(const std::filesystem::path& file);

}  // namespace zv
