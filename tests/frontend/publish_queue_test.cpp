// The publish queue holds a group of outputs and their lines back and puts
// them out together, in order: nothing of the group shows before the flush,
// an output held counts as the file it will be, and an output that cannot be
// put in place ends the flush there as the same error would have ended a run
// of one file after the other.
#include "frontend/publish_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "temp_dir.h"

namespace gifconv {
namespace {

namespace fs = std::filesystem;

class PublishQueueTest : public testing::TempDirTest {
 protected:
  static std::unique_ptr<gifengine::platform::TSafeFileStream> Output(const std::string& name,
                                                                      const std::string& bytes) {
    auto stream = std::make_unique<gifengine::platform::TSafeFileStream>(name);
    stream->Write(bytes.data(), bytes.size());
    return stream;
  }
  static size_t OpenDescriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
  }
  static size_t FileCount() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(".")) ++count;
    return count;
  }
};

TEST_F(PublishQueueTest, AGroupShowsNothingUntilItIsFlushedThenEverythingInOrder) {
  WriteFile("old.bmp", "old bytes");
  gifengine::platform::StringSink sink;
  TPublishQueue queue(sink);
  queue.AddLine("first");  // nothing waits before it
  queue.AddOutput(Output("new.bmp", "new file"), "new.bmp", "a ==> new.bmp");
  queue.AddLine("between");
  queue.AddOutput(Output("old.bmp", "replacement"), "old.bmp", "b ==> old.bmp");
  EXPECT_EQ(sink.Text(), "first\r\n");
  EXPECT_TRUE(queue.Holds("new.bmp"));
  EXPECT_FALSE(fs::exists("new.bmp"));
  EXPECT_EQ(ReadFile("old.bmp"), "old bytes");

  queue.Flush();
  EXPECT_EQ(sink.Text(), "first\r\na ==> new.bmp\r\nbetween\r\nb ==> old.bmp\r\n");
  EXPECT_EQ(ReadFile("new.bmp"), "new file");
  EXPECT_EQ(ReadFile("old.bmp"), "replacement");
  EXPECT_FALSE(queue.Holds("new.bmp"));
  EXPECT_EQ(FileCount(), 2u);  // no temporary file is left
}

TEST_F(PublishQueueTest, AnOutputThatCannotBePutInPlaceEndsTheFlushThere) {
  WriteFile("b.bmp", "old b");
  gifengine::platform::StringSink sink;
  TPublishQueue queue(sink);
  queue.AddOutput(Output("a.bmp", "new a"), "a.bmp", "a ==> a.bmp");
  queue.AddOutput(Output("m.bmp", "new m"), "m.bmp", "m ==> m.bmp");
  queue.AddOutput(Output("b.bmp", "new b"), "b.bmp", "b ==> b.bmp");
  // A directory takes the name after the output was written.
  fs::create_directory("m.bmp");
  EXPECT_THROW(queue.Flush(), gifengine::platform::EFCreateError);
  EXPECT_EQ(sink.Text(), "a ==> a.bmp\r\n");
  EXPECT_EQ(ReadFile("a.bmp"), "new a");
  EXPECT_EQ(ReadFile("b.bmp"), "old b");
  EXPECT_TRUE(fs::is_directory("m.bmp"));
  EXPECT_EQ(FileCount(), 3u);
}

TEST_F(PublishQueueTest, AFullGroupFlushesByItself) {
  gifengine::platform::StringSink sink;
  TPublishQueue queue(sink);
  const size_t count = queue.MaxOutputs() + 3;
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bmp";
    queue.AddOutput(Output(name, name), name, name);
  }
  queue.Settle();
  // Whole groups went out without a flush, in list order; what is still held
  // is less than a full group (a group also goes early when the publisher
  // is idle, so how much less depends on timing).
  auto shown = [](size_t i) { return fs::exists("f" + std::to_string(i) + ".bmp"); };
  size_t inPlace = 0;
  while (inPlace < count && shown(inPlace)) ++inPlace;
  EXPECT_GT(inPlace + queue.MaxOutputs(), count);
  for (size_t i = inPlace; i < count; ++i) EXPECT_FALSE(shown(i)) << i;
  queue.Flush();
  EXPECT_EQ(FileCount(), count);
}

// Replaced files are closed by the queue's threads, a bounded number at a
// time: under a small descriptor limit a run that replaces many files waits
// for room instead of failing, and every old file is closed by the end.
TEST_F(PublishQueueTest, ManyReplacementsUnderASmallDescriptorLimit) {
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = std::min<rlim_t>(saved.rlim_max, 96);  // four replaced files held at most
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  constexpr size_t kCount = 150;
  for (size_t i = 0; i < kCount; ++i) WriteFile("r" + std::to_string(i) + ".bmp", "old");
  const size_t openBefore = OpenDescriptors();
  {
    gifengine::platform::StringSink sink;
    TPublishQueue queue(sink);
    for (size_t i = 0; i < kCount; ++i) {
      const std::string name = "r" + std::to_string(i) + ".bmp";
      queue.AddOutput(Output(name, "new " + name), name, name);
    }
    queue.Flush();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(OpenDescriptors(), openBefore);
  for (size_t i = 0; i < kCount; ++i) {
    const std::string name = "r" + std::to_string(i) + ".bmp";
    EXPECT_EQ(ReadFile(name), "new " + name);
  }
  EXPECT_EQ(FileCount(), kCount);
}

// A group that went out by itself fails while the run goes on: the error
// comes back at the next call, and nothing added after the failing output
// shows, in the folder or in the lines, as in a run of one file at a time.
TEST_F(PublishQueueTest, AnErrorInAGroupThatWentOutByItselfEndsTheRunThere) {
  gifengine::platform::StringSink sink;
  TPublishQueue queue(sink);
  const size_t group = queue.MaxOutputs();
  std::vector<std::unique_ptr<gifengine::platform::TSafeFileStream>> outputs;
  for (size_t i = 0; i < group; ++i)
    outputs.push_back(Output("f" + std::to_string(i) + ".bmp", ""));
  fs::create_directory("f1.bmp");  // the second output cannot take its name
  // The error may come back while the group is still being added.
  bool raised = false;
  for (size_t i = 0; i < group && !raised; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bmp";
    try {
      queue.AddOutput(std::move(outputs[i]), name, name);
    } catch (const gifengine::platform::EFCreateError&) {
      raised = true;
    }
  }
  if (!raised) {
    EXPECT_THROW(queue.Settle(), gifengine::platform::EFCreateError);
  }
  EXPECT_THROW(queue.AddLine("late"), gifengine::platform::EFCreateError);
  EXPECT_THROW(queue.AddOutput(Output("g.bmp", "g"), "g.bmp", "g"),
               gifengine::platform::EFCreateError);
  EXPECT_THROW(queue.Flush(), gifengine::platform::EFCreateError);
  EXPECT_EQ(sink.Text(), "f0.bmp\r\n");
  EXPECT_TRUE(fs::exists("f0.bmp"));
  EXPECT_EQ(FileCount(), 2u);  // f0.bmp and the directory
}

}  // namespace
}  // namespace gifconv
