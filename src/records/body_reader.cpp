/*
 * Reads a text field after skipping whitespace; a missing or different value ends in wrong_type.
 */
#include "records/body_reader.h"

namespace zv::json {

ReadStatus read_text(TextReader& in, std::string& out) {
  in.skip_whitespace();
  if (!in.at_end() && in.peek() == '"') return in.read_string(out);
  return in.wrong_type("a string");
}

}  // namespace zv::json
