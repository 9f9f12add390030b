#include "platform/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/exceptions.h"

namespace platform {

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
  try {
    if (position_ + count > data_.size()) data_.resize(position_ + count);
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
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
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
      errno = EISDIR;
      ::close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) throw EFOpenError("Cannot open file \"" + fileName + "\". " + ErrnoText());
  } else {
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + ErrnoText());
  }
  buffer_.resize(kFileBufferSize);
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

void TFileStream::Flush() {
  if (!writing_ || fd_ < 0) return;
  size_t done = 0;
  while (done < bufferPos_) {
    ssize_t n = ::pwrite(fd_, buffer_.data() + done, bufferPos_ - done,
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

void TFileStream::Fill() {
  filePos_ += static_cast<int64_t>(bufferLen_);
  bufferPos_ = 0;
  bufferLen_ = 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buffer_.data(), buffer_.size(), filePos_);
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
    if (bufferPos_ >= bufferLen_) {
      Fill();
      if (bufferLen_ == 0) break;
    }
    size_t n = std::min(count - delivered, bufferLen_ - bufferPos_);
    std::memcpy(out + delivered, buffer_.data() + bufferPos_, n);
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
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    size_t n = std::min(count, buffer_.size() - bufferPos_);
    std::memcpy(buffer_.data() + bufferPos_, in, n);
    bufferPos_ += n;
    in += n;
    count -= n;
    if (bufferPos_ == buffer_.size()) {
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
  struct stat st {};
  int64_t size = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  // Bytes still in the write buffer may reach past the end on disk.
  if (writing_) size = std::max(size, filePos_ + static_cast<int64_t>(bufferPos_));
  return size;
}

namespace {

std::string DirectoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MakeTempFile(const std::string& target, int& fd) {
  std::string dir = DirectoryOf(target);
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string pattern = dir + "." + BaseNameOf(target) + ".tmp.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  fd = ::mkstemp(name.data());
  if (fd < 0) throw EFCreateError("Cannot create file \"" + target + "\". " + ErrnoText());
  ::fchmod(
      fd, 0666 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  return std::string(name.data());
}

int OpenTempFor(const std::string& fileName, std::string& tempName) {
  // Refuse a directory early, with the message a plain create would give.
  struct stat st {};
  if (::stat(fileName.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(EISDIR));
  }
  int fd = -1;
  tempName = MakeTempFile(fileName, fd);
  return fd;
}

}  // namespace

TFileStream::TFileStream() {
  buffer_.resize(kFileBufferSize);
}

TSafeFileStream::TSafeFileStream(const std::string& fileName) : target_(fileName) {
  fd_ = OpenTempFor(fileName, tempName_);
  fileName_ = fileName;
}

TSafeFileStream::~TSafeFileStream() {
  if (!committed_ && !tempName_.empty()) {
    CloseHandle();
    ::unlink(tempName_.c_str());
  }
}

void TSafeFileStream::Commit() {
  Flush();
  if (::fsync(fd_) != 0 && errno != EINVAL) {
    throw EWriteError("Stream write error: " + ErrnoText());
  }
  CloseHandle();
  if (::rename(tempName_.c_str(), target_.c_str()) != 0) {
    throw EFCreateError("Cannot create file \"" + target_ + "\". " + ErrnoText());
  }
  committed_ = true;
}

std::vector<uint8_t> ReadWholeFile(const std::string& fileName) {
  TFileStream file(fileName, FileMode::OpenRead);
  int64_t size = file.Size();
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    RaiseOutOfMemory();
  }
  size_t got = file.Read(bytes.data(), bytes.size());
  bytes.resize(got);
  return bytes;
}

}  // namespace platform
