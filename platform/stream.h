// Seekable byte streams over files and memory. A read reports how many bytes
// it delivered (short at the end of the data); a write either writes all its
// bytes or raises EWriteError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/temp_file.h"

namespace gifengine::platform {

enum class SeekOrigin { Begin, Current, End };

class TStream {
 public:
  virtual ~TStream() = default;
  virtual size_t Read(void* buffer, size_t count) = 0;
  virtual void Write(const void* buffer, size_t count) = 0;
  virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, SeekOrigin::Current); }
  void SetPosition(int64_t position) { Seek(position, SeekOrigin::Begin); }
  virtual int64_t Size();
};

// A growable in-memory stream that owns its bytes.
class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes) : data_(std::move(bytes)) {}
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  const std::vector<uint8_t>& Bytes() const { return data_; }
  std::vector<uint8_t>& Bytes() { return data_; }
  void Clear() {
    data_.clear();
    position_ = 0;
  }

 private:
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};

// A read-only stream over bytes owned by someone else.
class TSpanStream : public TStream {
 public:
  explicit TSpanStream(std::span<const uint8_t> bytes) : data_(bytes) {}
  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

 private:
  std::span<const uint8_t> data_;
  size_t position_ = 0;
};

enum class FileMode { OpenRead, Create };

// A buffered file stream (a read of the buffer's size or more goes straight
// to the caller's memory). OpenRead fails with EFOpenError, also for anything
// but a regular file (a FIFO or a device could block or never end); Create
// (which truncates) fails with EFCreateError.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& fileName, FileMode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  size_t Read(void* buffer, size_t count) override;
  void Write(const void* buffer, size_t count) override;
  int64_t Seek(int64_t offset, SeekOrigin origin) override;
  int64_t Size() override;
  // Writes out buffered bytes; raises EWriteError on failure.
  void Flush();

 protected:
  // No file yet: a derived class opens one into fd_.
  TFileStream();
  void CloseHandle();
  // Writes out buffered bytes and frees the buffer (taken again on use).
  void ReleaseBuffer();
  int fd_ = -1;
  std::string fileName_;

 private:
  void Fill();
  void TakeBuffer();
  std::unique_ptr<uint8_t[]> buffer_;  // taken on first use
  size_t bufferPos_ = 0;               // next byte to read / write in buffer_
  size_t bufferLen_ = 0;               // valid bytes when reading
  bool writing_ = false;
  int64_t filePos_ = 0;  // file offset of buffer_[0]
  // A file opened for reading: its size when opened (a reader takes the
  // file as it was then), which spares each Size() a call to the system.
  int64_t openedSize_ = -1;
};

class TTempFile;

// Writes a file so that nothing is lost: the bytes go to a temporary file in
// the target's directory (platform/temp_file.h), which Commit() puts in the
// target's place. Without a Commit (an error unwound past the writer) the
// temporary file goes away and any earlier file of that name is left as it
// was.
class TSafeFileStream : public TFileStream {
 public:
  explicit TSafeFileStream(const std::string& fileName);
  ~TSafeFileStream() override;
  // Writes out buffered bytes and forces them to the disk.
  void Sync();
  // Writes out buffered bytes, and syncs them when they are to replace an
  // existing file (as Commit would): lets that wait happen before Commit,
  // on another thread.
  void Complete();
  // Writes out buffered bytes without syncing: the caller syncs a group of
  // files at once (SyncFileSystem) before it commits them (CommitSynced).
  void CompleteUnsynced();
  // Writes out buffered bytes and forces everything written on the file
  // system this file lies on to the disk.
  void SyncFileSystem();
  // True when a file of the target's name exists now.
  bool TargetExists() const;
  // Puts the file in place; a replacement is synced first. Returns the
  // replaced file, open (see TTempFile::Publish): dropping the result
  // frees its blocks at once.
  TFileHandle Commit();
  // Puts the file in place without syncing: every byte of it was written
  // before a SyncFileSystem of this or a file beside it.
  TFileHandle CommitSynced();

 private:
  std::unique_ptr<TTempFile> temp_;
};

// Reads a whole file into memory; raises EFOpenError when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string& fileName);

}  // namespace gifengine::platform
