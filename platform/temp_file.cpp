#include "platform/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "platform/exceptions.h"

namespace gifengine::platform {

namespace {

std::atomic<bool> gUnnamedAllowed{true};

[[noreturn]] void FailCreate(const std::string& target, int error) {
  throw EFCreateError("Cannot create file \"" + target + "\". " + std::strerror(error));
}

// An unnamed file gets its name through its /proc link; without /proc
// mounted that cannot be done, so such systems take the hidden names.
bool ProcLinksWork() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

using ProcPath = std::array<char, 32>;

ProcPath ProcPathOf(int fd) {
  // Spelt out by hand: the formatted-output code this would take instead is
  // two more pages of the C library to fault in for every conversion.
  static constexpr std::string_view kPrefix = "/proc/self/fd/";
  ProcPath path{};
  std::copy(kPrefix.begin(), kPrefix.end(), path.begin());
  // Room for any int and the closing zero, which the array already holds.
  std::to_chars(path.data() + kPrefix.size(), path.data() + path.size() - 1, fd);
  return path;
}

// ".gc-", the process id, "-" and eight letters or digits: one dot only,
// followed by "gc", so no pattern that ends in an input's extension can
// match it.
constexpr size_t kHiddenNameSize = 32;  // room for the longest, with its zero
constexpr size_t kRandomLetters = 8;
using HiddenName = std::array<char, kHiddenNameSize>;

HiddenName RandomHiddenName() {
  static std::atomic<uint64_t> counter{0};
  const auto pid = static_cast<long>(::getpid());
  uint64_t x = counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15u ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(pid) << 40);
  // splitmix64: neighbouring inputs give unrelated names.
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9u;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBu;
  x ^= x >> 31;
  constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::array<char, kRandomLetters + 1> letters{};
  for (size_t i = 0; i < kRandomLetters; ++i) {
    letters[i] = kAlphabet[x % 36];
    x /= 36;
  }
  HiddenName name{};
  std::snprintf(name.data(), name.size(), ".gc-%ld-%s", pid, letters.data());
  return name;
}

// The maker's process id when `name` is a hidden name of this kind, else 0.
long MakerOfHiddenName(const char* name) {
  if (std::strncmp(name, ".gc-", 4) != 0) return 0;
  const char* p = name + 4;
  long pid = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p != '-') return 0;
  ++p;
  size_t letters = 0;
  for (; *p != '\0'; ++p, ++letters) {
    if (!((*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9'))) return 0;
  }
  return letters == kRandomLetters ? pid : 0;
}

// Removes the dead makers' hidden names in the open directory `dirFd`.
int RemoveDeadHiddenNamesAt(int dirFd) {
  const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return 0;
  DIR* listing = ::fdopendir(listFd);
  if (listing == nullptr) {
    ::close(listFd);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const long maker = MakerOfHiddenName(entry->d_name);
    if (maker <= 0) continue;
    // A maker that still runs (or an unrelated process that took its id
    // since) keeps the name: it goes with a later run.
    if (::kill(static_cast<pid_t>(maker), 0) == 0 || errno != ESRCH) continue;
    const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // The lock is free only when no process holds the file as a hidden
    // name; the name must still be the file that was locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
        ::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_ino == held.st_ino && named.st_dev == held.st_dev &&
        ::unlinkat(dirFd, entry->d_name, 0) == 0) {
      ++removed;
    }
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}

// Once per directory and process, before its first hidden name there. A
// directory is known by its device, inode and birth time: a removed
// directory's inode may come back as a new one.
void RemoveDeadHiddenNamesOnce(int dirFd) {
  static std::mutex mutex;
  static std::set<std::tuple<uint64_t, uint64_t, int64_t, uint32_t>> done;
  // The converter's outputs all go to the current directory, which it never
  // leaves: one look at it is enough.
  static std::atomic<bool> currentDone{false};
  if (dirFd == AT_FDCWD && currentDone.load(std::memory_order_acquire)) return;
  struct statx st {};
  if (::statx(dirFd, ".", 0, STATX_INO | STATX_BTIME, &st) != 0) return;
  const uint64_t device = (uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
  const bool born = (st.stx_mask & STATX_BTIME) != 0;
  std::lock_guard lock(mutex);
  if (!done.emplace(device, st.stx_ino, born ? st.stx_btime.tv_sec : -1,
                    born ? st.stx_btime.tv_nsec : 0)
           .second)
    return;
  RemoveDeadHiddenNamesAt(dirFd);
  if (dirFd == AT_FDCWD) currentDone.store(true, std::memory_order_release);
}

// Hidden names that exist right now, for the signal handler. The handler may
// run on any thread at any moment, so a slot is claimed, filled, and only
// then marked ready; the handler reads ready slots only.
constexpr int kFree = 0, kClaimed = 1, kReady = 2;
struct CleanupSlot {
  std::atomic<int> state{kFree};
  int dirFd = -1;
  HiddenName name{};
};
static_assert(std::atomic<int>::is_always_lock_free, "read inside a signal handler");

constexpr int kCleanupSlots = 128;
std::array<CleanupSlot, kCleanupSlots> gCleanupSlots;

void RemoveHiddenFilesAndDie(int signal) {
  for (CleanupSlot& slot : gCleanupSlots) {
    if (slot.state.load(std::memory_order_acquire) == kReady) {
      ::unlinkat(slot.dirFd, slot.name.data(), 0);
    }
  }
  // Die of the signal itself, as the process would have without us.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Only signals whose default action is in force are taken over: one that the
// caller ignores (nohup) or handles stays as it was.
void InstallCleanupHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction old {};
      if (::sigaction(signal, nullptr, &old) != 0) continue;
      if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = RemoveHiddenFilesAndDie;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal, &action, nullptr);
    }
  });
}

// Returns the slot, or -1 when all are taken (the name then goes without
// cleanup on a signal, which only a run of more than kCleanupSlots files
// written at once could reach).
int RegisterHiddenName(int dirFd, const HiddenName& name) {
  InstallCleanupHandlers();
  for (int i = 0; i < kCleanupSlots; ++i) {
    CleanupSlot& slot = gCleanupSlots[static_cast<size_t>(i)];
    int expected = kFree;
    if (slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) {
      slot.dirFd = dirFd;
      slot.name = name;
      slot.state.store(kReady, std::memory_order_release);
      return i;
    }
  }
  return -1;
}

void UnregisterHiddenName(int index) {
  if (index < 0) return;
  gCleanupSlots[static_cast<size_t>(index)].state.store(kFree, std::memory_order_release);
}

}  // namespace

void SetUnnamedTempFilesAllowed(bool allowed) {
  gUnnamedAllowed.store(allowed, std::memory_order_relaxed);
}

TTempFile::TTempFile(const std::string& target) : target_(target) {
  // Refuse a directory early, with the message a plain create would give.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) FailCreate(target, EISDIR);

  const size_t slash = target.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string(".")
                                : slash == 0               ? std::string("/")
                                                           : target.substr(0, slash);
  baseName_ = slash == std::string::npos ? target : target.substr(slash + 1);
  // A target in the current directory (every output of the converter) needs
  // no descriptor of its own for it: one open and close less per file.
  if (slash == std::string::npos) {
    dirFd_ = AT_FDCWD;
  } else {
    dirFd_ = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dirFd_ < 0) FailCreate(target, errno);
  }

  if (gUnnamedAllowed.load(std::memory_order_relaxed) && ProcLinksWork()) {
    fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    // File systems without unnamed files say so in one of these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      const int error = errno;
      Discard();
      FailCreate(target, error);
    }
  }
  // The creation mode goes through the umask, as for any new file.
  RemoveDeadHiddenNamesOnce(dirFd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const HiddenName name = RandomHiddenName();
    fd_ = ::openat(dirFd_, name.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX | LOCK_NB);  // a new file: nobody else holds it
      hiddenName_ = name.data();
      cleanupSlot_ = RegisterHiddenName(dirFd_, name);
      return;
    }
    if (errno != EEXIST) break;
  }
  const int error = errno;
  Discard();
  FailCreate(target, error);
}

TTempFile::~TTempFile() {
  Discard();
}

void TTempFile::Discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!hiddenName_.empty()) {
    ::unlinkat(dirFd_, hiddenName_.c_str(), 0);
    hiddenName_.clear();
  }
  UnregisterHiddenName(cleanupSlot_);
  cleanupSlot_ = -1;
  if (dirFd_ >= 0) ::close(dirFd_);  // AT_FDCWD is negative: never closed
  dirFd_ = -1;
}

bool TTempFile::TargetExists() const {
  struct stat st {};
  return ::fstatat(dirFd_, baseName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void TTempFile::Sync() {
  if (synced_ || fd_ < 0) return;
  if (::fdatasync(fd_) != 0 && errno != EINVAL) {
    throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
  }
  synced_ = true;
}

void TTempFile::StartWriteback() {
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

void TTempFile::SyncFileSystem() {
  if (fd_ < 0) return;
  if (::syncfs(fd_) != 0) {
    throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
  }
  synced_ = true;
}

void TTempFile::LinkHidden() {
  RemoveDeadHiddenNamesOnce(dirFd_);
  // Locked before it has a name, so no other process ever finds the name
  // unlocked while this one lives.
  ::flock(fd_, LOCK_EX | LOCK_NB);
  const ProcPath source = ProcPathOf(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const HiddenName name = RandomHiddenName();
    if (::linkat(AT_FDCWD, source.data(), dirFd_, name.data(), AT_SYMLINK_FOLLOW) == 0) {
      hiddenName_ = name.data();
      cleanupSlot_ = RegisterHiddenName(dirFd_, name);
      return;
    }
    if (errno != EEXIST) break;
  }
  FailCreate(target_, errno);
}

TFileHandle TTempFile::Publish() {
  // Holding the old file open keeps its blocks until the handle goes, so
  // the rename below only moves a name.
  TFileHandle replaced(::openat(dirFd_, baseName_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  const bool replacing = replaced
                             ? ::fstat(replaced.Get(), &st) == 0
                             : ::fstatat(dirFd_, baseName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (replacing) {
    // Only the permission bits: set-id bits are not handed to new contents.
    if (S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 0777);
    Sync();
  }
  if (hiddenName_.empty()) {
    if (!replacing) {
      if (::linkat(AT_FDCWD, ProcPathOf(fd_).data(), dirFd_, baseName_.c_str(),
                   AT_SYMLINK_FOLLOW) == 0) {
        Discard();
        return replaced;
      }
      if (errno != EEXIST) FailCreate(target_, errno);
      // The name appeared since we looked: replace it as any other.
      Sync();
    }
    // A name cannot be replaced by linking; rename can, from a name. The
    // two follow each other with nothing between: a process killed there
    // leaves the hidden name, which the next one removes.
    LinkHidden();
  }
  if (::renameat(dirFd_, hiddenName_.c_str(), dirFd_, baseName_.c_str()) != 0) {
    FailCreate(target_, errno);
  }
  hiddenName_.clear();
  Discard();
  return replaced;
}

void TFileHandle::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int RemoveDeadHiddenNames(const std::string& directory) {
  const int dirFd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return 0;
  const int removed = RemoveDeadHiddenNamesAt(dirFd);
  ::close(dirFd);
  return removed;
}

}  // namespace gifengine::platform
