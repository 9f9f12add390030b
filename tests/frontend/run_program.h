// Runs the built program in the current directory: its exit code and the
// bytes it wrote to standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace gifconv::testing {

struct ProgramOutcome {
  int code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// `arguments` is shell text (quote wildcards). With a time limit the program
// is killed when it runs longer, and the code is then 137.
inline ProgramOutcome RunProgram(const std::string& arguments, int timeLimitSeconds = 0) {
  const std::string limit =
      timeLimitSeconds > 0 ? "timeout -s KILL " + std::to_string(timeLimitSeconds) + " " : "";
  const std::string command =
      limit + "'" + GIFCONV_BINARY + "' " + arguments + " >out.txt 2>err.txt";
  const int status = std::system(command.c_str());
  ProgramOutcome outcome;
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  auto read = [](const char* name) {
    std::ifstream file(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  };
  outcome.out = read("out.txt");
  outcome.err = read("err.txt");
  std::remove("out.txt");
  std::remove("err.txt");
  return outcome;
}

}  // namespace gifconv::testing
