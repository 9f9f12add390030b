// A file written beside its target and put in the target's place only when
// complete. Where the file system allows it the file has no name at all
// until then (O_TMPFILE), so no listing ever shows it and nothing is left
// behind when the process dies, however it dies. Elsewhere it takes a short
// hidden name, ".gc-", the maker's process id, "-" and eight letters or
// digits, which no pattern of an input the converter reads can match (those
// end in ".gif", ".bmp", ".jpg", ".ico" or ".wmf"), and which is removed
// again when SIGINT, SIGTERM or SIGHUP ends the process. A replacement takes
// such a name for the moment between linking it and renaming it over the old
// file (a name cannot be replaced by linking).
//
// A process killed outright (SIGKILL, a crash) leaves its hidden names. The
// maker holds an exclusive flock on each for as long as it lives, so the next
// process that takes a hidden name in that directory removes every one whose
// lock it can take and whose maker's process id is gone: the lock guards
// against a process id that another process has taken since, the id against
// the instant between creating a name and locking it.
#pragma once

#include <string>

namespace gifengine::platform {

// A descriptor, closed when this goes.
class TFileHandle {
 public:
  TFileHandle() = default;
  explicit TFileHandle(int fd) : fd_(fd) {}
  ~TFileHandle() { Reset(); }
  TFileHandle(TFileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  TFileHandle& operator=(TFileHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  explicit operator bool() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  void Reset();

 private:
  int fd_ = -1;
};

class TTempFile {
 public:
  // Opens a new, empty file in the directory of `target`, or raises
  // EFCreateError naming the target.
  explicit TTempFile(const std::string& target);
  // Discards the file unless it was published.
  ~TTempFile();
  TTempFile(const TTempFile&) = delete;
  TTempFile& operator=(const TTempFile&) = delete;

  int Fd() const { return fd_; }
  // True when a file of the target's name exists now.
  bool TargetExists() const;
  // Forces the written bytes to the disk (once).
  void Sync();
  // Forces every written byte of the file system the file lies on to the
  // disk: one wait for a whole group of files instead of one per file.
  void SyncFileSystem();
  // The caller has synced the file system since the last byte was written
  // (SyncFileSystem on this or a sibling file), so Publish need not wait.
  void MarkSynced() { synced_ = true; }
  // Puts the file in the target's place and closes it. A file that replaces
  // an existing one takes over its permission bits and is synced first, so
  // that after a crash the name holds either the old bytes or the new ones;
  // a new name is not synced (there is nothing older to lose). Raises
  // EFCreateError naming the target when the file cannot be put in place.
  // Returns the replaced file, still open: its blocks are freed when the
  // handle goes (which on some file systems waits for the disk), so a
  // caller with many files can let that happen elsewhere.
  TFileHandle Publish();

 private:
  void LinkHidden();  // gives an unnamed file a hidden name
  void Discard();

  std::string target_;    // as given, for messages
  std::string baseName_;  // the target's name inside its directory
  int dirFd_ = -1;        // the target's directory
  int fd_ = -1;
  std::string hiddenName_;  // empty while the file has no name
  int cleanupSlot_ = -1;    // where the signal handler finds the hidden name
  bool synced_ = false;
};

// Tests use this to take the hidden-name path on any file system.
void SetUnnamedTempFilesAllowed(bool allowed);

// Removes the hidden names in `directory` whose makers are gone (see above);
// done by itself once per directory before a process first takes a hidden
// name there. Returns how many were removed.
int RemoveDeadHiddenNames(const std::string& directory);

}  // namespace gifengine::platform
