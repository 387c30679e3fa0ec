#pragma once
// Readable replies in test failures.

#include <ostream>

#include "platform/shell.h"

namespace zv::shell {
inline void PrintTo(const Reply& reply, std::ostream* out) {
  *out << (reply.kind == Reply::Kind::result ? "result " : "error ") << reply.json;
}
}  // namespace zv::shell
