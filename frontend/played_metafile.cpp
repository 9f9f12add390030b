#include "frontend/played_metafile.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

extern char** environ;

namespace gifconv {

namespace {

using gifengine::picture::TBitmap;
using gifengine::platform::EOutOfResources;

// The answer: whether the picture played, then its mask, then its pixels:
//   'P' width height (32 bits each, least significant byte first)
//   'M' mask rows | 'N' (no mask)
//   pixel rows
// Either of the first two parts may instead be a failure, and a failed
// picture ends the answer:
//   'E' class-name length (8 bits) class name, message length (32 bits) message.
// The mask comes before the pixels so that the converter can put the pixels
// straight where they go.
constexpr uint8_t kPixelsTag = 'P';
constexpr uint8_t kMaskTag = 'M';
constexpr uint8_t kNoMaskTag = 'N';
constexpr uint8_t kFailureTag = 'E';
// A failure's message is cut to this length: it becomes one line of output.
constexpr size_t kMaxMessage = 4096;

size_t PixelRowBytes(int width) {
  return static_cast<size_t>(width) * 3;
}
size_t MaskRowBytes(int width) {
  return (static_cast<size_t>(width) + 7) / 8;
}

[[noreturn]] void RaiseDamaged() {
  throw EOutOfResources(std::string("Cannot play metafile: ") + kMetafileHelper +
                        " gave a damaged answer");
}

// Raises the exception a failure stands for: the class the helper named,
// so the report reads as if the picture had been played here.
[[noreturn]] void Raise(const TPlayFailure& failure) {
  namespace p = gifengine::platform;
  const std::string& name = failure.className;
  const std::string& message = failure.message;
  if (name == "EOutOfMemory") throw p::EOutOfMemory(message);
  if (name == "EOutOfResources") throw p::EOutOfResources(message);
  if (name == "EInvalidGraphic") throw p::EInvalidGraphic(message);
  if (name == "EInvalidGraphicOperation") throw p::EInvalidGraphicOperation(message);
  if (name == "EConvertError") throw p::EConvertError(message);
  throw p::Exception(message);
}

// ---------------------------------------------------------------------------
// The helper's side.

// Writes through a small buffer to a descriptor; a write that fails (the
// parent went away) ends the helper.
class TAnswerWriter {
 public:
  explicit TAnswerWriter(int fd) : fd_(fd) {}
  ~TAnswerWriter() { Flush(); }
  TAnswerWriter(const TAnswerWriter&) = delete;
  TAnswerWriter& operator=(const TAnswerWriter&) = delete;

  void Byte(uint8_t value) { Bytes(&value, 1); }
  void Word(uint32_t value) {
    std::array<uint8_t, 4> bytes{};
    gifengine::platform::Put32(bytes.data(), value);
    Bytes(bytes.data(), bytes.size());
  }
  void Bytes(const uint8_t* data, size_t count) {
    while (count > 0) {
      if (used_ == buffer_.size()) Flush();
      const size_t n = std::min(count, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, data, n);
      used_ += n;
      data += n;
      count -= n;
    }
  }
  void Failure(const char* className, const std::string& message) {
    const size_t nameLength = std::min<size_t>(std::strlen(className), 255);
    const size_t messageLength = std::min(message.size(), kMaxMessage);
    Byte(kFailureTag);
    Byte(static_cast<uint8_t>(nameLength));
    Bytes(reinterpret_cast<const uint8_t*>(className), nameLength);
    Word(static_cast<uint32_t>(messageLength));
    Bytes(reinterpret_cast<const uint8_t*>(message.data()), messageLength);
  }
  void Flush() {
    size_t done = 0;
    while (done < used_) {
      const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(3);
      done += static_cast<size_t>(n);
    }
    used_ = 0;
  }

 private:
  int fd_;
  std::array<uint8_t, 1 << 16> buffer_{};
  size_t used_ = 0;
};

// Runs `step`; on an exception writes it as a failure and returns false.
template <typename Step>
bool Answer(TAnswerWriter& out, Step step) {
  try {
    step();
    return true;
  } catch (const gifengine::platform::Exception& error) {
    out.Failure(error.ClassName(), error.what());
  } catch (const std::bad_alloc&) {
    out.Failure("EOutOfMemory", "Out of memory");
  } catch (const std::exception& error) {
    out.Failure("Exception", error.what());
  }
  return false;
}

std::vector<uint8_t> ReadToEnd(int fd) {
  std::vector<uint8_t> bytes;
  std::array<uint8_t, 1 << 16> chunk{};
  for (;;) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The parent's side.

// The folder of the running program.
std::string ProgramFolder() {
  std::array<char, PATH_MAX> path{};
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return ".";
  std::string name(path.data(), static_cast<size_t>(n));
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : name.substr(0, slash == 0 ? 1 : slash);
}

// A connected pair of sockets, closed when it goes.
struct TSocketPair {
  std::array<int, 2> fds{-1, -1};
  TSocketPair() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0)
      throw EOutOfResources(std::string("Cannot play metafile: ") + std::strerror(errno));
  }
  ~TSocketPair() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  TSocketPair(const TSocketPair&) = delete;
  TSocketPair& operator=(const TSocketPair&) = delete;
  void Close(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
};

struct TSpawnActions {
  posix_spawn_file_actions_t actions;
  TSpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  TSpawnActions(const TSpawnActions&) = delete;
  TSpawnActions& operator=(const TSpawnActions&) = delete;
};

std::mutex helperLock;
std::string helperPath;  // empty: beside the program

// Starts the helper with the socket as its input and output.
pid_t SpawnHelper(int socket) {
  TSpawnActions spawn;
  posix_spawn_file_actions_adddup2(&spawn.actions, socket, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&spawn.actions, socket, STDOUT_FILENO);
  std::vector<std::string> candidates;
  {
    std::lock_guard<std::mutex> guard(helperLock);
    if (!helperPath.empty()) candidates.push_back(helperPath);
  }
  if (candidates.empty()) {
    const std::string folder = ProgramFolder();
    candidates = {folder + "/" + kMetafileHelper,
                  folder + "/../libexec/gifconv/" + kMetafileHelper};
  }
  int error = ENOENT;
  for (const std::string& path : candidates) {
    std::array<char*, 2> argv = {const_cast<char*>(kMetafileHelper), nullptr};
    pid_t child = 0;
    error = ::posix_spawn(&child, path.c_str(), &spawn.actions, nullptr, argv.data(), environ);
    if (error == 0) return child;
  }
  throw EOutOfResources(std::string("Cannot load ") + kMetafileHelper + ": " +
                        std::strerror(error));
}

// One run of the helper: started with the metafile sent and the socket's
// sending side shut, then read from. A run that is not finished is killed
// when it goes.
class THelperRun {
 public:
  explicit THelperRun(std::span<const uint8_t> metafile) {
    child_ = SpawnHelper(sockets_.fds[1]);
    sockets_.Close(1);
    // The helper reads the whole metafile before it answers, so sending it
    // all first cannot block for ever. A helper that ends early shows as a
    // failed send (no SIGPIPE) and then as its exit status.
    size_t sent = 0;
    while (sent < metafile.size()) {
      const ssize_t n =
          ::send(sockets_.fds[0], metafile.data() + sent, metafile.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(sockets_.fds[0], SHUT_WR);
  }
  ~THelperRun() {
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      Wait();
    }
  }
  THelperRun(const THelperRun&) = delete;
  THelperRun& operator=(const THelperRun&) = delete;

  size_t Read(uint8_t* buffer, size_t count) {
    for (;;) {
      const ssize_t n = ::read(sockets_.fds[0], buffer, count);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
  }

  // Stops reading: a helper still writing then fails instead of waiting.
  void CloseSocket() { sockets_.Close(0); }

  // Waits for the helper to end; raises when it did not end well.
  void Finish() {
    const int status = Wait();
    if (WIFSIGNALED(status)) {
      throw EOutOfResources(std::string("Cannot play metafile: ") + kMetafileHelper +
                            " ended on signal " + std::to_string(WTERMSIG(status)));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw EOutOfResources(std::string("Cannot play metafile: ") + kMetafileHelper +
                            " ended with status " + std::to_string(WEXITSTATUS(status)));
    }
  }

 private:
  int Wait() {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    return status;
  }

  TSocketPair sockets_;
  pid_t child_ = -1;
};

// Reads the answer front to back through a small buffer; every part has a
// known length, so nothing is read past what the picture's answer holds.
class TAnswerReader {
 public:
  explicit TAnswerReader(const TAnswerSource& source) : source_(source) {}
  uint8_t Byte() {
    uint8_t value = 0;
    Take(&value, 1);
    return value;
  }
  uint32_t Word() {
    std::array<uint8_t, 4> bytes{};
    Take(bytes.data(), bytes.size());
    return gifengine::platform::Get32(bytes.data());
  }
  void Take(uint8_t* out, size_t count) {
    while (count > 0) {
      const size_t n = source_(out, count);
      if (n == 0 || n > count) RaiseDamaged();
      out += n;
      count -= n;
    }
  }
  bool AtEnd() {
    uint8_t extra = 0;
    return source_(&extra, 1) == 0;
  }
  TPlayFailure Failure() {
    TPlayFailure failure;
    failure.className.resize(Byte());
    Take(reinterpret_cast<uint8_t*>(failure.className.data()), failure.className.size());
    const uint32_t length = Word();
    if (length > kMaxMessage) RaiseDamaged();
    failure.message.resize(length);
    Take(reinterpret_cast<uint8_t*>(failure.message.data()), length);
    return failure;
  }

 private:
  const TAnswerSource& source_;
};

}  // namespace

// ---------------------------------------------------------------------------

void SetMetafileHelper(std::string path) {
  std::lock_guard<std::mutex> guard(helperLock);
  helperPath = std::move(path);
}

int ServeMetafile(int input, int output) {
  std::vector<uint8_t> bytes = ReadToEnd(input);
  TAnswerWriter out(output);
  gifengine::wmf::TMetafile metafile;
  int width = 0, height = 0;
  TBitmap bitmap;
  const bool drawn = Answer(out, [&] {
    gifengine::platform::TMemoryStream stream(std::move(bytes));
    metafile.LoadFromStream(stream);
    width = metafile.Width();
    height = metafile.Height();
    // As the import draws a picture: a white 24-bit bitmap of its size, and
    // when playing onto it fails, once more through the bitmap's own copy.
    try {
      bitmap.SetPixelFormat(gifengine::picture::pf24bit);
      bitmap.SetHeight(height);
      bitmap.SetWidth(width);
      metafile.Draw(bitmap.Canvas(), gifengine::picture::TRect{0, 0, width, height});
    } catch (...) {
      bitmap.Assign(&metafile);
    }
    if (bitmap.Width() != width || bitmap.Height() != height)
      throw gifengine::platform::EOutOfResources("Out of system resources");
  });
  if (!drawn) return 0;
  out.Byte(kPixelsTag);
  out.Word(static_cast<uint32_t>(width));
  out.Word(static_cast<uint32_t>(height));
  std::unique_ptr<TBitmap> mask;
  if (Answer(out, [&] { mask = metafile.CreateMask(); })) {
    if (mask) {
      out.Byte(kMaskTag);
      for (int y = 0; y < height; ++y) out.Bytes(mask->ScanLine(y).data(), MaskRowBytes(width));
    } else {
      out.Byte(kNoMaskTag);
    }
  }
  for (int y = 0; y < height; ++y) out.Bytes(bitmap.ScanLine(y).data(), PixelRowBytes(width));
  return 0;
}

TPlayedMask ReadPlayedPicture(const TAnswerSource& source, int width, int height,
                              const TPixelRowSink& rows) {
  TPlayedMask played;
  TAnswerReader in(source);
  const uint8_t tag = in.Byte();
  if (tag == kFailureTag) {
    played.drawFailure = in.Failure();
  } else {
    if (tag != kPixelsTag) RaiseDamaged();
    if (in.Word() != static_cast<uint32_t>(width) || in.Word() != static_cast<uint32_t>(height))
      RaiseDamaged();
    const uint8_t maskTag = in.Byte();
    if (maskTag == kFailureTag) {
      played.maskFailure = in.Failure();
    } else if (maskTag == kMaskTag) {
      played.mask.resize(MaskRowBytes(width) * static_cast<size_t>(height));
      in.Take(played.mask.data(), played.mask.size());
      played.hasMask = true;
    } else if (maskTag != kNoMaskTag) {
      RaiseDamaged();
    }
    std::vector<uint8_t> row(PixelRowBytes(width));
    for (int y = 0; y < height; ++y) {
      in.Take(row.data(), row.size());
      const std::span<const uint8_t> maskRow =
          played.hasMask
              ? std::span<const uint8_t>(played.mask)
                    .subspan(static_cast<size_t>(y) * MaskRowBytes(width), MaskRowBytes(width))
              : std::span<const uint8_t>();
      rows(y, row, maskRow);
    }
  }
  if (!in.AtEnd()) RaiseDamaged();
  return played;
}

const TPlayedMask& TPlayedMetafile::Play(const TPixelRowSink& rows) const {
  gifengine::platform::TMemoryStream bytes;
  const_cast<TPlayedMetafile*>(this)->SaveToStream(bytes);
  THelperRun run(bytes.Bytes());
  bytes.Clear();
  TPlayedMask played;
  try {
    played =
        ReadPlayedPicture([&](uint8_t* buffer, size_t count) { return run.Read(buffer, count); },
                          Width(), Height(), rows);
  } catch (const EOutOfResources&) {
    // An answer that does not hold together, most likely cut short by a
    // helper that crashed: how it ended is the error, if it ended badly.
    run.CloseSocket();
    run.Finish();
    throw;
  }
  run.Finish();
  played_ = std::move(played);
  return *played_;
}

void TPlayedMetafile::Draw(gifengine::picture::TCanvas& canvas,
                           const gifengine::picture::TRect& rect) const {
  if (IsEmpty() || rect.Width() == 0 || rect.Height() == 0) return;
  TBitmap& target = canvas.Bitmap();
  if (target.IsEmpty()) return;
  const int width = Width(), height = Height();
  if (target.PixelFormat() == gifengine::picture::pf24bit && rect.Left <= rect.Right &&
      rect.Top <= rect.Bottom && rect.Width() == width && rect.Height() == height) {
    // Unstretched: the pixels the picture paints, the canvas elsewhere.
    const int left = std::max(rect.Left, 0), right = std::min(rect.Right, target.Width());
    const TPlayedMask& played =
        Play([&](int y, std::span<const uint8_t> row, std::span<const uint8_t> mask) {
          const int ty = rect.Top + y;
          if (ty < 0 || ty >= target.Height()) return;
          uint8_t* out = target.ScanLine(ty).data();
          for (int x = left; x < right; ++x) {
            const auto sx = static_cast<size_t>(x - rect.Left);
            if (!mask.empty() && (mask[sx >> 3] >> (7 - (sx & 7)) & 1) != 0) continue;
            std::memcpy(out + static_cast<size_t>(x) * 3, row.data() + sx * 3, 3);
          }
        });
    if (played.drawFailure) Raise(*played.drawFailure);
    canvas.Changed();
    return;
  }
  TBitmap picture;
  picture.SetPixelFormat(gifengine::picture::pf24bit);
  picture.SetSize(width, height);
  const TPlayedMask& played =
      Play([&](int y, std::span<const uint8_t> row, std::span<const uint8_t>) {
        std::memcpy(picture.ScanLine(y).data(), row.data(), row.size());
      });
  if (played.drawFailure) Raise(*played.drawFailure);
  picture.Draw(canvas, rect);
}

std::unique_ptr<TBitmap> TPlayedMetafile::CreateMask() const {
  if (IsEmpty()) return nullptr;
  // After Draw the mask is already here; alone it costs a playing.
  if (!played_) Play([](int, std::span<const uint8_t>, std::span<const uint8_t>) {});
  const TPlayedMask& played = *played_;
  if (played.drawFailure) Raise(*played.drawFailure);
  if (played.maskFailure) Raise(*played.maskFailure);
  if (!played.hasMask) return nullptr;
  return gifengine::picture::CreateMonochromeBitmap(Width(), Height(), played.mask,
                                                    MaskRowBytes(Width()));
}

}  // namespace gifconv
