/*
 * Tests the memory stream, the file stream with its read-ahead, the file stream that replaces its
 * target only on commit, and the check that turns a null handle into an exception. The file tests
 * share a fixture that gives each one an empty scratch directory. They write in an inner block, so
 * the writer is closed before the result is opened or measured.
 */
#include "platform/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/exceptions.h"
#include "platform/resources.h"

namespace gifengine::platform {
namespace {

namespace fs = std::filesystem;

// The process id in the name keeps test programs running at the same time apart. Within one
// process the tests reuse the name, so TearDown must remove the directory for the next test to
// start empty.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("gifconv_stream_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST(MemoryStream, ReadsReportWhatTheyDeliver) {
  TMemoryStream stream(std::vector<uint8_t>{1, 2, 3});
  uint8_t buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 2), 2u);
  EXPECT_EQ(stream.Read(buffer, 8), 1u);
  EXPECT_EQ(stream.Read(buffer, 8), 0u);
  // Three bytes have been read, so one step back gives 2. The write then overwrites the third byte
  // and extends the stream to four.
  EXPECT_EQ(stream.Seek(-1, SeekOrigin::Current), 2);
  stream.Write("xy", 2);
  EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{1, 2, 'x', 'y'}));
  EXPECT_EQ(stream.Size(), 4);
  // A seek to before the start stops at 0 instead of failing.
  EXPECT_EQ(stream.Seek(-10, SeekOrigin::Begin), 0);
}

TEST_F(TempDir, FileStreamRoundTripAndSeekInsideReadAhead) {
  {
    TFileStream out(Path("a.bin"), FileMode::Create);
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    out.Write(big.data(), big.size());
  }
  TFileStream in(Path("a.bin"), FileMode::OpenRead);
  EXPECT_EQ(in.Size(), 200000);
  // One byte more than the file holds, so the read has to return a short count.
  std::vector<uint8_t> back(200001);
  EXPECT_EQ(in.Read(back.data(), back.size()), 200000u);
  EXPECT_EQ(back[199999], static_cast<uint8_t>(199999 * 7));
  in.SetPosition(70000);
  uint8_t one = 0;
  ASSERT_EQ(in.Read(&one, 1), 1u);
  EXPECT_EQ(one, static_cast<uint8_t>(70000 * 7));
  // The step back counts from the caller's position, 70001, and not from how far the file was read
  // ahead. It must land on 70000 and deliver the same byte again.
  in.Seek(-1, SeekOrigin::Current);
  ASSERT_EQ(in.Read(&one, 1), 1u);
  EXPECT_EQ(one, static_cast<uint8_t>(70000 * 7));
}

// Reads of a buffer (64 KiB) or more bypass the read-ahead: every mix of
// small reads, large ones, seeks inside and outside what was read ahead, and
// reads past the end delivers the file's bytes in order and keeps the
// position.
TEST_F(TempDir, FileStreamLargeReadsMatchTheFile) {
  constexpr size_t kSize = 300007;  // not a multiple of the buffer
  std::vector<uint8_t> bytes(kSize);
  // The shifted term tells neighbouring buffers apart. Since 65536 * 131 is a multiple of 256, the
  // first term alone repeats after a buffer; 65536 >> 9 adds 128, so data taken one buffer off is
  // noticed.
  for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
  {
    TFileStream out(Path("b.bin"), FileMode::Create);
    out.Write(bytes.data(), bytes.size());
  }
  struct Step {
    int64_t seekTo;  // -1: read on from where the stream stands
    size_t count;
  };
  // Each plan runs on a freshly opened stream, so its steps depend only on one another.
  const std::vector<std::vector<Step>> plans = {
      {{-1, 54}, {-1, 200000}, {-1, 10}, {-1, 200000}},           // header, pixels, past the end
      {{-1, 65536}, {-1, 65536}, {-1, 1}, {-1, 65535}},           // whole buffers back to back
      {{-1, 100}, {50, 70000}, {60000, 3}, {-1, 131072}},         // seeks into what was read
      {{299000, 70000}, {0, 65536}, {kSize, 70000}, {5, 65540}},  // a short large read, at the end
  };
  for (size_t p = 0; p < plans.size(); ++p) {
    SCOPED_TRACE("plan " + std::to_string(p));
    TFileStream in(Path("b.bin"), FileMode::OpenRead);
    int64_t at = 0;
    for (const Step& step : plans[p]) {
      if (step.seekTo >= 0) {
        EXPECT_EQ(in.Seek(step.seekTo, SeekOrigin::Begin), step.seekTo);
        at = step.seekTo;
      }
      std::vector<uint8_t> got(step.count, 0xEE);
      // Only what is left of the file can be delivered. In the first plan the last step starts at
      // 54 + 200000 + 10 = 200064 and gets 99943 of its 200000 bytes. The subtraction relies on no
      // step seeking past the end.
      const size_t want = std::min(step.count, kSize - static_cast<size_t>(at));
      ASSERT_EQ(in.Read(got.data(), got.size()), want);
      EXPECT_TRUE(
          std::equal(got.begin(), got.begin() + static_cast<ptrdiff_t>(want), bytes.begin() + at));
      at += static_cast<int64_t>(want);
      EXPECT_EQ(in.Position(), at);
    }
  }
  TFileStream in(Path("b.bin"), FileMode::OpenRead);
  std::vector<uint8_t> got(100);
  ASSERT_EQ(in.Read(got.data(), 10), 10u);
  // The small read comes first so that something is read ahead, and the seek then goes far beyond
  // it. The old buffer must not serve the next read.
  in.Seek(kSize - 5, SeekOrigin::Begin);
  EXPECT_EQ(in.Read(got.data(), 100000), 5u);
  EXPECT_EQ(in.Read(got.data(), 100000), 0u);
}

TEST_F(TempDir, OpenErrorsNameTheFile) {
  try {
    TFileStream in(Path("missing"), FileMode::OpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    EXPECT_STREQ(e.ClassName(), "EFOpenError");
  }
  // On Linux a directory can be opened for reading at the system level, so the stream has to
  // refuse it itself.
  EXPECT_THROW(TFileStream(dir_.string(), FileMode::OpenRead), EFOpenError);
  // A missing parent directory fails on creation, which has an exception type of its own.
  EXPECT_THROW(TFileStream(Path("no/such/dir/x"), FileMode::Create), EFCreateError);
}

TEST_F(TempDir, SafeFileStreamLeavesTheOldFileUntilCommit) {
  { std::ofstream(Path("out.gif")) << "old"; }
  {
    TSafeFileStream out(Path("out.gif"));
    out.Write("new content", 11);
    // Dropped without a commit, as when an error unwinds.
  }
  EXPECT_EQ(fs::file_size(Path("out.gif")), 3u);
  // A single entry means that no temporary file was left beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  {
    TSafeFileStream out(Path("out.gif"));
    out.Write("new content", 11);
    // Only this call puts the new content in place; without it the end of the block would discard
    // it, as above.
    out.Commit();
  }
  EXPECT_EQ(fs::file_size(Path("out.gif")), 11u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
  // A target that is a directory is refused on construction, before anything is written.
  EXPECT_THROW(TSafeFileStream{dir_.string()}, EFCreateError);
}

TEST(Resources, NullHandleBecomesOutOfResources) {
  int value = 0;
  EXPECT_EQ(CheckGDIHandle(&value), &value);
  // The message depends on errno, so it is set before each call: 0 gives the fixed text, any
  // leftover value could give another, and ENOMEM below gives the system's own wording.
  errno = 0;
  try {
    CheckGDIHandle(static_cast<int*>(nullptr));
    FAIL();
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Out of system resources");
  }
  errno = ENOMEM;
  try {
    CheckGDIHandle(static_cast<int*>(nullptr));
    FAIL();
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), std::strerror(ENOMEM));
  }
}

}  // namespace
}  // namespace gifengine::platform
