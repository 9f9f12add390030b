// A file written beside its target and put in the target's place only when
// complete. Where the file system allows it the file has no name at all
// until then (O_TMPFILE), so no listing ever shows it and nothing is left
// behind when the process dies, however it dies. Elsewhere it takes a short
// hidden name, ".gc" and eight letters or digits, which no pattern of an
// input the converter reads can match (those end in ".gif", ".bmp", ".jpg",
// ".ico" or ".wmf"), and which is removed again when SIGINT, SIGTERM or
// SIGHUP ends the process.
#pragma once

#include <string>

namespace gifengine::platform {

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
  // Starts writing the file's bytes to the disk without waiting for them, so
  // that a later Sync finds them written.
  void StartWriteback();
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
  void Publish();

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

}  // namespace gifengine::platform
