// A program for the process tests: what it was given, back on its outputs.
//   echo_args ARGS...        each argument in brackets on a line of standard output
//   echo_args --exit N       exits with N after writing "out" and "err"
//   echo_args --big          3,000,000 bytes on standard error, then 2,000,000 on standard output
//   echo_args --stdin        the number of bytes read from standard input until its end
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  // Bytes as written: no line-break translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (argc == 3 && std::strcmp(argv[1], "--exit") == 0) {
    std::fputs("out", stdout);
    std::fputs("err", stderr);
    return std::atoi(argv[2]);
  }
  if (argc == 2 && std::strcmp(argv[1], "--big") == 0) {
    const std::string e(3000000, 'e'), o(2000000, 'o');
    std::fwrite(e.data(), 1, e.size(), stderr);
    std::fflush(stderr);
    std::fwrite(o.data(), 1, o.size(), stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--stdin") == 0) {
    std::size_t n = 0;
    while (std::fgetc(stdin) != EOF) ++n;
    std::printf("%zu", n);
    return 0;
  }
  for (int i = 1; i < argc; ++i) std::printf("[%s]\n", argv[i]);
  return 0;
}
