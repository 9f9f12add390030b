// Runs the built program in the current directory: its exit code and the
// bytes it wrote to standard output and standard error, or (measured) what the
// run cost.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Cost bounds are not checked under a sanitizer, which multiplies both
// memory and time; CPU bounds neither in an unoptimised build.
#if defined(__SANITIZE_ADDRESS__)
#define GIFCONV_NO_COST_BOUNDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GIFCONV_NO_COST_BOUNDS 1
#endif
#endif
#if defined(GIFCONV_NO_COST_BOUNDS) || !defined(__OPTIMIZE__)
#define GIFCONV_NO_CPU_BOUNDS 1
#endif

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

// Runs the program (no shell) in a child process, with standard output and
// standard error in out.txt and err.txt (left for the caller to read), and
// reports what that one child cost, from wait4: its peak resident memory and
// CPU time.
struct MeasuredOutcome {
  int code = -1;             // exit code; -1 when the program did not exit normally
  int64_t peakRssBytes = 0;  // ru_maxrss
  double cpuSeconds = 0;     // user + system
};

inline MeasuredOutcome RunProgramMeasured(const std::string& program,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  MeasuredOutcome outcome;
  const pid_t pid = ::fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(program.c_str(), pointers.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return outcome;
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  outcome.peakRssBytes = static_cast<int64_t>(usage.ru_maxrss) * 1024;
  outcome.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return outcome;
}

}  // namespace gifconv::testing
