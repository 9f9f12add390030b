#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/buffers.h"
#include "platform/exceptions.h"
#include "platform/temp_file.h"

namespace gifengine::platform {

namespace {

constexpr size_t kFileBufferSize = 64 * 1024;

int64_t ResolveSeek(int64_t offset, SeekOrigin origin, int64_t current, int64_t size) {
  int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? current : size;
  int64_t target = base + offset;
  return target < 0 ? 0 : target;
}

std::string ErrnoText() {
  return std::strerror(errno);
}

}  // namespace

int64_t TStream::Size() {
  int64_t here = Position();
  int64_t end = Seek(0, SeekOrigin::End);
  SetPosition(here);
  return end;
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
  if (position_ >= data_.size()) return 0;
  size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
  if (count == 0) return;
  platform::Allocating([&] {
    if (position_ + count > data_.size()) data_.resize(position_ + count);
  });
  std::memcpy(data_.data() + position_, buffer, count);
  position_ += count;
}

int64_t TMemoryStream::Seek(int64_t offset, SeekOrigin origin) {
  position_ = static_cast<size_t>(ResolveSeek(offset, origin, static_cast<int64_t>(position_),
                                              static_cast<int64_t>(data_.size())));
  return static_cast<int64_t>(position_);
}

size_t TSpanStream::Read(void* buffer, size_t count) {
  if (position_ >= data_.size()) return 0;
  size_t n = std::min(count, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

void TSpanStream::Write(const void*, size_t) {
  throw EWriteError("Stream write error");
}

int64_t TSpanStream::Seek(int64_t offset, SeekOrigin origin) {
  position_ = static_cast<size_t>(ResolveSeek(offset, origin, static_cast<int64_t>(position_),
                                              static_cast<int64_t>(data_.size())));
  return static_cast<int64_t>(position_);
}

TFileStream::TFileStream(const std::string& fileName, FileMode mode) : fileName_(fileName) {
  if (mode == FileMode::OpenRead) {
    // A FIFO would block the open until a writer comes, a device might never
    // end: only regular files are read. The stat spares such files an open
    // at all; O_NONBLOCK and fstat close the gap should the name change
    // between the two.
    struct stat st {};
    int error = 0;
    if (::stat(fileName.c_str(), &st) != 0) {
      error = errno;
    } else if (!S_ISREG(st.st_mode)) {
      error = S_ISDIR(st.st_mode) ? EISDIR : 0;
    } else {
      fd_ = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) {
        error = errno;
      } else if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : 0;
        ::close(fd_);
        fd_ = -1;
      } else {
        // O_NONBLOCK stays: reads of a regular file ignore it.
        openedSize_ = static_cast<int64_t>(st.st_size);
      }
    }
    if (fd_ < 0) {
      throw EFOpenError(
          "Cannot open file \"" + fileName + "\". " +
          (error != 0 ? std::string(std::strerror(error)) : std::string("Not a regular file")));
    }
  } else {
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText());
  }
}

TFileStream::~TFileStream() {
  try {
    Flush();
  } catch (...) {
    // A destructor cannot report; writers that care call Flush themselves.
  }
  CloseHandle();
}

void TFileStream::CloseHandle() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TFileStream::ReleaseBuffer() {
  Flush();
  buffer_.reset();
}

void TFileStream::Flush() {
  if (!writing_ || fd_ < 0) return;
  size_t done = 0;
  while (done < bufferPos_) {
    ssize_t n = ::pwrite(fd_, buffer_.get() + done, bufferPos_ - done,
                         filePos_ + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writing_ = false;
      bufferPos_ = 0;
      throw EWriteError("Stream write error: " + ErrnoText());
    }
    done += static_cast<size_t>(n);
  }
  filePos_ += static_cast<int64_t>(bufferPos_);
  bufferPos_ = 0;
  writing_ = false;
}

void TFileStream::TakeBuffer() {
  // Uninitialised: a read or a write fills what is used, so a small file
  // touches a page of it, not all sixteen.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<uint8_t[]>(kFileBufferSize);
}

void TFileStream::Fill() {
  filePos_ += static_cast<int64_t>(bufferLen_);
  bufferPos_ = 0;
  bufferLen_ = 0;
  TakeBuffer();
  for (;;) {
    ssize_t n = ::pread(fd_, buffer_.get(), kFileBufferSize, filePos_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EReadError("Stream read error: " + ErrnoText());
    bufferLen_ = static_cast<size_t>(n);
    return;
  }
}

size_t TFileStream::Read(void* buffer, size_t count) {
  if (writing_) Flush();
  auto* out = static_cast<uint8_t*>(buffer);
  size_t delivered = 0;
  while (delivered < count) {
    if (bufferPos_ >= bufferLen_ && count - delivered >= kFileBufferSize) {
      // A read of a buffer or more goes straight to the caller's memory
      // (a picture's pixels), not through the buffer.
      filePos_ += static_cast<int64_t>(bufferLen_);
      bufferPos_ = 0;
      bufferLen_ = 0;
      const ssize_t n = ::pread(fd_, out + delivered, count - delivered, filePos_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw EReadError("Stream read error: " + ErrnoText());
      if (n == 0) break;
      filePos_ += n;
      delivered += static_cast<size_t>(n);
      continue;
    }
    if (bufferPos_ >= bufferLen_) {
      Fill();
      if (bufferLen_ == 0) break;
    }
    size_t n = std::min(count - delivered, bufferLen_ - bufferPos_);
    std::memcpy(out + delivered, buffer_.get() + bufferPos_, n);
    bufferPos_ += n;
    delivered += n;
  }
  return delivered;
}

void TFileStream::Write(const void* buffer, size_t count) {
  if (!writing_) {
    // Drop read-ahead: the write goes where the reader stands.
    filePos_ += static_cast<int64_t>(bufferPos_);
    bufferPos_ = 0;
    bufferLen_ = 0;
    writing_ = true;
  }
  TakeBuffer();
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    size_t n = std::min(count, kFileBufferSize - bufferPos_);
    std::memcpy(buffer_.get() + bufferPos_, in, n);
    bufferPos_ += n;
    in += n;
    count -= n;
    if (bufferPos_ == kFileBufferSize) {
      Flush();
      writing_ = true;
    }
  }
}

int64_t TFileStream::Seek(int64_t offset, SeekOrigin origin) {
  int64_t current = filePos_ + static_cast<int64_t>(bufferPos_);
  if (origin == SeekOrigin::Current && offset == 0) return current;
  Flush();
  int64_t size = 0;
  if (origin == SeekOrigin::End) {
    struct stat st {};
    if (::fstat(fd_, &st) == 0) size = st.st_size;
  }
  int64_t target = ResolveSeek(offset, origin, current, size);
  // Stay inside the read-ahead when we can.
  if (!writing_ && target >= filePos_ && target <= filePos_ + static_cast<int64_t>(bufferLen_)) {
    bufferPos_ = static_cast<size_t>(target - filePos_);
    return target;
  }
  filePos_ = target;
  bufferPos_ = 0;
  bufferLen_ = 0;
  return target;
}

int64_t TFileStream::Size() {
  if (openedSize_ >= 0) return openedSize_;
  struct stat st {};
  int64_t size = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // Bytes still in the write buffer may reach past the end on disk.
  if (writing_) size = std::max(size, filePos_ + static_cast<int64_t>(bufferPos_));
  return size;
}

TFileStream::TFileStream() = default;

TSafeFileStream::TSafeFileStream(const std::string& fileName)
    : temp_(std::make_unique<TTempFile>(fileName)) {
  fd_ = temp_->Fd();
  fileName_ = fileName;
}

TSafeFileStream::~TSafeFileStream() {
  // The descriptor is the temporary file's: it closes it (and removes any
  // name it had) when it goes, so the base class must not flush or close.
  fd_ = -1;
}

void TSafeFileStream::Sync() {
  Flush();
  temp_->Sync();
}

void TSafeFileStream::Complete() {
  Flush();
  if (temp_->TargetExists()) temp_->Sync();
}

bool TSafeFileStream::TargetExists() const {
  return temp_->TargetExists();
}

void TSafeFileStream::CompleteUnsynced() {
  Flush();
  // A file that waits to be put in place keeps its descriptor only.
  ReleaseBuffer();
}

void TSafeFileStream::SyncFileSystem() {
  Flush();
  temp_->SyncFileSystem();
}

TFileHandle TSafeFileStream::CommitSynced() {
  Flush();
  temp_->MarkSynced();
  TFileHandle replaced = temp_->Publish();
  fd_ = -1;
  return replaced;
}

TFileHandle TSafeFileStream::Commit() {
  Flush();
  TFileHandle replaced = temp_->Publish();
  fd_ = -1;
  return replaced;
}

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
  TFileStream file(fileName, FileMode::OpenRead);
  int64_t size = file.Size();
  std::vector<uint8_t> bytes;
  platform::Allocating([&] { bytes.resize(static_cast<size_t>(size)); });
  size_t got = file.Read(bytes.data(), bytes.size());
  bytes.resize(got);
  return bytes;
}

}  // namespace gifengine::platform
