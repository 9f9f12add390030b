// The program against the file system's edges: inputs that are no regular
// files, a run ended by a signal while it writes, the longest names a
// directory takes, and the permission bits of a replaced output. Each case
// makes its files itself and runs the built program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "picture_fixtures.h"
#include "run_program.h"
#include "temp_dir.h"

extern char** environ;

namespace gifconv {
namespace {

namespace fs = std::filesystem;
using testing::Bmp;
using testing::Gif;
using testing::RunProgram;

// Long enough for a loaded machine; a hang is killed and fails the case.
constexpr int kTimeLimitSeconds = 60;

class FileEdgesTest : public testing::TempDirTest {
 protected:
  static std::map<std::string, std::string> FilesIn(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
      files[entry.path().filename().string()] = ReadFile(entry.path().string());
    }
    return files;
  }
  static mode_t ModeOf(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return st.st_mode & 07777;
  }
  static void MakeSocket(const std::string& name) {
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, name.c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(sock);  // the socket file stays
  }
};

TEST_F(FileEdgesTest, AFifoByNameIsALoadFailure) {
  ASSERT_EQ(::mkfifo("a.gif", 0600), 0);
  ASSERT_EQ(::mkfifo("p.bmp", 0600), 0);
  auto outcome = RunProgram("a.gif -BMP", kTimeLimitSeconds);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "*** >>> Error loading file a.gif\r\n");
  outcome = RunProgram("p.bmp", kTimeLimitSeconds);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, "*** >>> Error loading file \"p.bmp\"!\r\n");
  // Nothing written (and nothing read here: opening a FIFO would block).
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir()), fs::directory_iterator()), 2);
}

// A wildcard lists FIFOs, sockets and devices with the files; each is a load
// failure and the run goes on.
TEST_F(FileEdgesTest, NoRegularFilesFoundByAWildcardAreLoadFailures) {
  WriteFile("a.gif", Gif(4, 4, 1));
  ASSERT_EQ(::mkfifo("b.gif", 0600), 0);
  MakeSocket("c.gif");
  fs::create_symlink("/dev/zero", "d.gif");  // a device that never ends
  WriteFile("e.gif", Gif(5, 3, 2));
  const auto outcome = RunProgram("'*.gif' -BMP", kTimeLimitSeconds);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out,
            "a.gif ==> a.bmp\r\n"
            "*** >>> Error loading file b.gif\r\n"
            "*** >>> Error loading file c.gif\r\n"
            "*** >>> Error loading file d.gif\r\n"
            "e.gif ==> e.bmp\r\n");
  EXPECT_EQ(outcome.err, "");
}

// SIGTERM or SIGINT at any moment of a run: what is left is the inputs and
// complete outputs, never a partial or temporary file.
TEST_F(FileEdgesTest, ASignalMidRunLeavesOnlyCompleteOutputs) {
  std::map<std::string, std::string> inputs;
  for (int i = 0; i < 24; ++i) inputs["t" + std::to_string(10 + i) + ".gif"] = Gif(256, 200, i);
  // The outputs of a whole run, to compare with.
  fs::create_directory("whole");
  fs::current_path("whole");
  for (const auto& [name, bytes] : inputs) WriteFile(name, bytes);
  ASSERT_EQ(RunProgram("'*.gif' -BMP", kTimeLimitSeconds).code, 0);
  const auto whole = FilesIn(fs::current_path());
  ASSERT_EQ(whole.size(), 2 * inputs.size());
  fs::current_path(Dir());

  int run = 0;
  for (const int signal : {SIGTERM, SIGINT}) {
    for (const int delayMs : {0, 2, 5, 10, 20, 40, 80}) {
      const fs::path dir = fs::path(Dir()) / ("run" + std::to_string(run++));
      fs::create_directory(dir);
      fs::current_path(dir);
      for (const auto& [name, bytes] : inputs) WriteFile(name, bytes);
      pid_t child = 0;
      const std::string pattern = "*.gif";
      char* argv[] = {const_cast<char*>(GIFCONV_BINARY), const_cast<char*>(pattern.c_str()),
                      const_cast<char*>("-BMP"), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      ASSERT_EQ(::posix_spawn(&child, GIFCONV_BINARY, &actions, nullptr, argv, environ), 0);
      posix_spawn_file_actions_destroy(&actions);
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      ::kill(child, signal);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      for (const auto& [name, bytes] : FilesIn(dir)) {
        auto it = whole.find(name);
        ASSERT_NE(it, whole.end())
            << name << " left by signal " << signal << " after " << delayMs << " ms";
        EXPECT_TRUE(it->second == bytes) << name << " is not complete";
      }
      fs::current_path(Dir());
    }
  }
}

// Output names of 255 bytes, the most a directory entry takes, are written
// and replaced.
TEST_F(FileEdgesTest, OutputNamesOfTheFileSystemsLongest) {
  const std::string stem(251, 'g');
  WriteFile(stem + ".gif", Gif(6, 6, 3));
  WriteFile(stem + ".bmp", Bmp(6, 6, 4));
  auto outcome = RunProgram("'" + stem + ".gif' -BMP", kTimeLimitSeconds);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out,
            "Output file " + stem + ".bmp already exists.  Use \"-F\"  to force overwriting.\r\n");
  outcome = RunProgram("'" + stem + ".gif' -BMP -F", kTimeLimitSeconds);
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.out, stem + ".gif ==> " + stem + ".bmp\r\n");
  fs::remove(stem + ".gif");
  outcome = RunProgram("'" + stem + ".bmp'", kTimeLimitSeconds);
  EXPECT_EQ(outcome.out, stem + ".bmp ==> " + stem + ".gif\r\n");
  EXPECT_EQ(ReadFile(stem + ".gif").substr(0, 6), "GIF87a");
  EXPECT_EQ(FilesIn(Dir()).size(), 2u);
}

// -F replaces the bytes, not the permission bits; a new output gets what
// the umask leaves of 0666.
TEST_F(FileEdgesTest, AReplacedOutputKeepsItsMode) {
  WriteFile("a.gif", Gif(7, 5, 5));
  WriteFile("a.bmp", "old");
  ASSERT_EQ(::chmod("a.bmp", 0600), 0);
  auto outcome = RunProgram("a.gif -BMP -F", kTimeLimitSeconds);
  EXPECT_EQ(outcome.out, "a.gif ==> a.bmp\r\n");
  EXPECT_EQ(ModeOf("a.bmp"), 0600u);
  EXPECT_EQ(ReadFile("a.bmp").substr(0, 2), "BM");

  const mode_t mask = ::umask(022);
  ::umask(mask);
  outcome = RunProgram("a.gif -JPG", kTimeLimitSeconds);
  EXPECT_EQ(outcome.out, "a.gif ==> a.jpg\r\n");
  EXPECT_EQ(ModeOf("a.jpg"), 0666u & ~mask);
}

}  // namespace
}  // namespace gifconv
