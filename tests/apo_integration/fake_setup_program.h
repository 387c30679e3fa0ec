#pragma once
// A stand-in for the maker's setup program: a shell script named
// ZorvelinApoSetup.exe that appends its arguments to a log, each followed by a
// NUL (so empty arguments show) and each run ended by a line feed, then
// answers what the test scripted for its first argument: <arg>.out on
// standard output, <arg>.err on standard error, the exit code in <arg>.code
// (0 when absent). With <arg>.stdin present it first reads its standard input
// to the end and reports how many bytes it got.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "apo_fixture.h"

namespace zv::testing {

class FakeSetupProgram {
 public:
  explicit FakeSetupProgram(std::filesystem::path folder) : folder_(std::move(folder)) {}

  void install() const {
    const auto program = folder_ / "ZorvelinApoSetup.exe";
    write_bytes(program,
                "#!/bin/sh\n"
                "dir=$(dirname \"$0\")\n"
                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done >> \"$dir/args.log\"\n"
                "printf '\\n' >> \"$dir/args.log\"\n"
                "c=${1:-none}\n"
                "if [ -f \"$dir/$c.stdin\" ]; then n=$(cat | wc -c); echo \"APO_MODE|stdin $n\"; fi\n"
                "if [ -f \"$dir/$c.err\" ]; then cat \"$dir/$c.err\" >&2; fi\n"
                "if [ -f \"$dir/$c.out\" ]; then cat \"$dir/$c.out\"; fi\n"
                "if [ -f \"$dir/$c.code\" ]; then exit \"$(cat \"$dir/$c.code\")\"; fi\n"
                "exit 0\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }

  // What the run with first argument `command` answers.
  void answer(std::string_view command, std::string_view out, std::string_view err = "", int code = 0) const {
    write_bytes(folder_ / (std::string(command) + ".out"), out);
    write_bytes(folder_ / (std::string(command) + ".err"), err);
    write_bytes(folder_ / (std::string(command) + ".code"), std::to_string(code));
  }

  void read_standard_input(std::string_view command) const {
    write_bytes(folder_ / (std::string(command) + ".stdin"), "");
  }

  // Every run so far, each as its argument list.
  std::vector<std::vector<std::string>> runs() const {
    const std::string log = read_bytes(folder_ / "args.log");
    std::vector<std::vector<std::string>> all;
    std::vector<std::string> current;
    std::string arg;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i] == '\0') {
        current.push_back(arg);
        arg.clear();
      } else if (log[i] == '\n' && arg.empty()) {
        all.push_back(current);
        current.clear();
      } else {
        arg.push_back(log[i]);
      }
    }
    return all;
  }

 private:
  std::filesystem::path folder_;
};

}  // namespace zv::testing
