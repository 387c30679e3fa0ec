/*
 * Writes the line by its length, so the view needs no terminating zero.
 */
#include "base/stderr_line.h"

#include <cstdio>

namespace zv {

void write_stderr_line(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

}  // namespace zv
