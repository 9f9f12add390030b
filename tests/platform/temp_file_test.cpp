// Outputs written beside their target: what a directory listing shows while
// one is being written, what is left when the writer dies or gives up, the
// permission bits of a replaced file, the longest names, and reads that
// refuse anything but a regular file.
#include "platform/temp_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/stream.h"

namespace gifengine::platform {
namespace {

namespace fs = std::filesystem;

// Runs each case once with unnamed temporary files and once with hidden
// names (the path of file systems that have no unnamed files).
class TempFileTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "gifconv-temp-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    SetUnnamedTempFilesAllowed(GetParam());
  }
  void TearDown() override {
    SetUnnamedTempFilesAllowed(true);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  static mode_t Umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
  }

  fs::path dir_;
};

TEST_P(TempFileTest, WhileWrittenTheFileIsUnnamedOrHiddenAndUnmatchable) {
  TSafeFileStream out(Path("pic.gif"));
  out.Write("GIF89a", 6);
  out.Flush();
  const std::set<std::string> entries = Entries();
  if (GetParam()) {
    EXPECT_TRUE(entries.empty()) << *entries.begin();
    return;
  }
  ASSERT_EQ(entries.size(), 1u);
  const std::string name = *entries.begin();
  // ".gc-", the maker's process id, "-" and eight letters or digits: the
  // only dot is followed by "gc", so no input pattern of the converter
  // ("*.gif", "*.BMP*", ...) fits it.
  const std::string prefix = ".gc-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(name.size(), prefix.size() + 8) << name;
  EXPECT_EQ(name.substr(0, prefix.size()), prefix);
  for (char c : name.substr(prefix.size())) {
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(c)) ||
                std::isdigit(static_cast<unsigned char>(c)))
        << name;
  }
}

TEST_P(TempFileTest, NothingIsLeftWithoutACommitAndTheOldFileStays) {
  { std::ofstream(Path("out.bmp")) << "old"; }
  {
    TSafeFileStream out(Path("out.bmp"));
    out.Write("new content", 11);
    out.Sync();
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"out.bmp"});
  EXPECT_EQ(Read(Path("out.bmp")), "old");
  {
    TSafeFileStream out(Path("new.bmp"));
    out.Write("x", 1);
  }
  EXPECT_EQ(Entries(), std::set<std::string>{"out.bmp"});
}

TEST_P(TempFileTest, CommitPutsTheBytesInPlace) {
  {
    TSafeFileStream out(Path("new.gif"));
    out.Write("first", 5);
    out.Commit();
  }
  EXPECT_EQ(Read(Path("new.gif")), "first");
  EXPECT_EQ(ModeOf(Path("new.gif")), 0666 & ~Umask());
  {
    TSafeFileStream out(Path("new.gif"));
    out.Write("second", 6);
    out.Complete();  // the replacement is synced ahead of the commit
    out.Commit();
  }
  EXPECT_EQ(Read(Path("new.gif")), "second");
  EXPECT_EQ(Entries(), std::set<std::string>{"new.gif"});
}

TEST_P(TempFileTest, AReplacedFileKeepsItsPermissionBits) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}, mode_t{0755}}) {
    { std::ofstream(Path("keep.bmp")) << "old"; }
    ASSERT_EQ(::chmod(Path("keep.bmp").c_str(), mode), 0);
    TSafeFileStream out(Path("keep.bmp"));
    out.Write("new", 3);
    out.Commit();
    EXPECT_EQ(ModeOf(Path("keep.bmp")), mode);
    EXPECT_EQ(Read(Path("keep.bmp")), "new");
    fs::remove(Path("keep.bmp"));
  }
}

// A name of 255 bytes, the most a directory entry takes, is written and
// replaced; one more byte is the file system's own refusal, raised when
// the file is put in place at the latest.
TEST_P(TempFileTest, NamesUpToTheFileSystemsLimit) {
  const std::string longest = std::string(251, 'n') + ".bmp";
  ASSERT_EQ(longest.size(), 255u);
  for (const char* bytes : {"one", "two"}) {
    TSafeFileStream out(Path(longest));
    out.Write(bytes, 3);
    out.Commit();
    EXPECT_EQ(Read(Path(longest)), bytes);
  }
  EXPECT_EQ(Entries(), std::set<std::string>{longest});
  try {
    TSafeFileStream out(Path("n" + longest));
    out.Write("x", 1);
    out.Commit();
    FAIL() << "a 256-byte name was accepted";
  } catch (const EFCreateError& error) {
    EXPECT_NE(std::string(error.what()).find(std::strerror(ENAMETOOLONG)), std::string::npos)
        << error.what();
  }
  EXPECT_EQ(Entries(), std::set<std::string>{longest});
}

// Forks a writer of `path` that writes a little, says so and waits for a
// signal; `hidden` makes it write under a hidden name. -1 when it could not
// start.
pid_t StartWaitingWriter(const std::string& path, bool hidden) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    if (hidden) SetUnnamedTempFilesAllowed(false);
    try {
      TSafeFileStream out(path);
      out.Write("partial", 7);
      out.Flush();
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
    } catch (...) {
    }
    ::_exit(3);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool started = child > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return started ? child : -1;
}

// A writer ended by SIGTERM or SIGINT while its file is open leaves nothing.
TEST_P(TempFileTest, ATerminatedWriterLeavesNothing) {
  for (const int signal : {SIGTERM, SIGINT}) {
    const pid_t child = StartWaitingWriter(Path("big.bmp"), false);
    ASSERT_GE(child, 0);
    EXPECT_EQ(Entries().size(), GetParam() ? 0u : 1u);
    ::kill(child, signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(Entries().empty()) << *Entries().begin();
  }
}

// A writer killed outright keeps its hidden name (a replacement has one for
// the moment between its link and its rename); the next replacement in that
// directory removes it, but never the name of a writer that still runs.
TEST_P(TempFileTest, AKilledWritersHiddenNameGoesWithTheNextReplacementThere) {
  { std::ofstream(Path("out.bmp")) << "old"; }
  // Each child holds a hidden name, says so, and waits to be killed.
  auto startWriter = [&](const char* target) { return StartWaitingWriter(Path(target), true); };
  auto hiddenNames = [&] {
    std::set<std::string> names = Entries();
    names.erase("out.bmp");
    return names;
  };
  const pid_t killed = startWriter("out.bmp");
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  const std::set<std::string> left = hiddenNames();
  ASSERT_EQ(left.size(), 1u);
  const pid_t running = startWriter("other.bmp");
  std::set<std::string> live = hiddenNames();
  for (const std::string& name : left) live.erase(name);
  ASSERT_EQ(live.size(), 1u);

  TSafeFileStream out(Path("out.bmp"));
  out.Write("new", 3);
  out.Commit();
  EXPECT_EQ(Read(Path("out.bmp")), "new");
  EXPECT_EQ(hiddenNames(), live);

  ::kill(running, SIGTERM);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(Entries(), std::set<std::string>{"out.bmp"});
}

TEST_P(TempFileTest, AMissingOrUnwritableDirectoryIsACreateError) {
  EXPECT_THROW(TSafeFileStream(Path("no/such/dir/x.gif")), EFCreateError);
  EXPECT_THROW(TSafeFileStream{dir_.string()}, EFCreateError);
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
    EXPECT_THROW(TSafeFileStream(Path("x.gif")), EFCreateError);
    ::chmod(dir_.c_str(), 0700);
  }
}

INSTANTIATE_TEST_SUITE_P(Unnamed, TempFileTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(HiddenName, TempFileTest, ::testing::Values(false));

// Which names a sweep takes: only names of the hidden kind whose maker's
// process is gone and which no process holds locked.
TEST(DeadHiddenNames, OnlyUnlockedNamesOfGoneMakersAreRemoved) {
  std::string templ = (fs::temp_directory_path() / "gifconv-sweep-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const std::string dead = ".gc-" + std::to_string(gone) + "-";
  const std::string alive = ".gc-" + std::to_string(::getpid()) + "-";
  struct Case {
    std::string name;
    bool locked;
    bool removed;
  };
  const Case cases[] = {
      {dead + "abcd1234", false, true},
      // A process of another namespace (or one that reused the id) holds it.
      {dead + "lockedxx", true, false},
      // Its maker still runs, between creating the name and locking it.
      {alive + "abcd1234", false, false},
      // Not of the hidden kind.
      {dead + "abc123", false, false},
      {dead + "ABCD1234", false, false},
      {".gc" + std::to_string(gone) + "abcd1234", false, false},
      {"picture.bmp", false, false},
  };
  std::vector<int> locks;
  for (const Case& c : cases) {
    { std::ofstream(dir / c.name) << "x"; }
    if (c.locked) {
      // Another open file description: a lock the sweep's own open cannot share.
      const int fd = ::open((dir / c.name).c_str(), O_RDONLY);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      locks.push_back(fd);
    }
  }
  EXPECT_EQ(RemoveDeadHiddenNames(dir.string()), 1);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  for (int fd : locks) ::close(fd);
  fs::remove_all(dir);
}

// Only regular files are read: a FIFO would block the open until a writer
// came, a device might never end.
TEST(ReadOnlyRegularFiles, OtherKindsAreOpenErrorsAtOnce) {
  std::string templ = (fs::temp_directory_path() / "gifconv-kinds-XXXXXX").string();
  ASSERT_NE(::mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  const std::string fifo = (dir / "fifo.gif").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketName = (dir / "socket.gif").string();
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketName.size(), sizeof(address.sun_path));
  std::strcpy(address.sun_path, socketName.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  fs::create_symlink("/dev/zero", dir / "zero.gif");

  for (const std::string& name :
       {fifo, socketName, (dir / "zero.gif").string(), std::string("/dev/null")}) {
    try {
      TFileStream in(name, FileMode::OpenRead);
      ADD_FAILURE() << name << " was opened";
    } catch (const EFOpenError& error) {
      EXPECT_NE(std::string(error.what()).find("Not a regular file"), std::string::npos)
          << error.what();
    }
  }
  EXPECT_THROW(ReadWholeFile(fifo), EFOpenError);
  ::close(sock);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace gifengine::platform
