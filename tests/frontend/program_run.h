// Runs the built program in a child process, in the current directory, with
// standard output and standard error captured in out.txt and err.txt, and
// reports what it cost: its own peak resident memory and CPU time (taken from
// wait4 for that one child, so earlier children do not count).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace gifconv::testing {

struct ProgramOutcome {
  int code = -1;             // exit code; -1 when the program did not exit normally
  int64_t peakRssBytes = 0;  // ru_maxrss
  double cpuSeconds = 0;     // user + system
};

inline ProgramOutcome RunProgramMeasured(const std::string& program,
                                         const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);

  ProgramOutcome outcome;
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
