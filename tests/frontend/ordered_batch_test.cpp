#include "frontend/ordered_batch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gifconv {
namespace {

// Items prepared at uneven speeds, some slowest where they come first, so
// that later items are ready well before earlier ones.
void UnevenWork(size_t i) {
  if (i % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300 + 50 * (i % 7)));
}

struct Recorder {
  std::mutex mutex;
  std::vector<char> prepared;
  std::vector<size_t> finished;
  std::atomic<int> preparing{0};
  std::atomic<bool> outOfOrder{false};
  explicit Recorder(size_t count) : prepared(count, 0) {}
};

TEST(OrderedBatch, FinishesInListOrderOnTheCallingThread) {
  constexpr size_t kCount = 120;
  for (const unsigned jobs : {1u, 2u, 3u, 8u, 0u}) {
    Recorder record(kCount);
    const std::thread::id caller = std::this_thread::get_id();
    TBatchSteps steps;
    steps.Prepare = [&](size_t i) {
      UnevenWork(i);
      std::lock_guard lock(record.mutex);
      record.prepared[i] = 1;
    };
    steps.Finish = [&](size_t i) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      std::lock_guard lock(record.mutex);
      EXPECT_EQ(record.prepared[i], 1) << i;
      record.finished.push_back(i);
    };
    RunOrderedBatch(kCount, jobs, steps);
    ASSERT_EQ(record.finished.size(), kCount) << "jobs " << jobs;
    for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(record.finished[i], i) << "jobs " << jobs;
  }
}

// An error in Finish ends the run there: nothing later is finished, and by
// the time the error reaches the caller no thread is still preparing.
TEST(OrderedBatch, AnErrorInFinishStopsTheRun) {
  for (const unsigned jobs : {1u, 4u}) {
    Recorder record(200);
    TBatchSteps steps;
    steps.Prepare = [&](size_t i) {
      ++record.preparing;
      UnevenWork(i);
      --record.preparing;
    };
    steps.Finish = [&](size_t i) {
      if (i == 37) throw std::runtime_error("stop at 37");
      record.finished.push_back(i);
    };
    try {
      RunOrderedBatch(200, jobs, steps);
      FAIL() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "stop at 37");
    }
    EXPECT_EQ(record.preparing.load(), 0);
    ASSERT_EQ(record.finished.size(), 37u);
    EXPECT_EQ(record.finished.back(), 36u);
  }
}

// An error raised while preparing an item surfaces in that item's turn, the
// earlier items finished before it.
TEST(OrderedBatch, AnErrorInPrepareSurfacesInItsTurn) {
  for (const unsigned jobs : {1u, 2u, 6u}) {
    std::vector<size_t> finished;
    TBatchSteps steps;
    steps.Prepare = [&](size_t i) {
      if (i == 11) throw std::logic_error("bad item");
      UnevenWork(i);
    };
    steps.Finish = [&](size_t i) { finished.push_back(i); };
    EXPECT_THROW(RunOrderedBatch(50, jobs, steps), std::logic_error);
    EXPECT_EQ(finished.size(), 11u);
  }
}

// An item that waits for the earlier ones is prepared only once all of them
// are finished.
TEST(OrderedBatch, WaitingItemsStartAfterEveryEarlierItemIsFinished) {
  constexpr size_t kCount = 90;
  std::atomic<size_t> finishedCount{0};
  std::atomic<int> violations{0};
  TBatchSteps steps;
  steps.WaitsForEarlier = [](size_t i) { return i % 9 == 4; };
  steps.Prepare = [&](size_t i) {
    if (steps.WaitsForEarlier(i) && finishedCount.load() != i) ++violations;
    UnevenWork(i);
  };
  steps.Finish = [&](size_t) { ++finishedCount; };
  for (const unsigned jobs : {2u, 4u}) {
    finishedCount = 0;
    RunOrderedBatch(kCount, jobs, steps);
    EXPECT_EQ(finishedCount.load(), kCount) << "jobs " << jobs;
  }
  EXPECT_EQ(violations.load(), 0);
}

// Two jobs are two threads that prepare, the calling thread one of them:
// while the first item is held up until a later one is ready, the other
// thread prepares the items after it.
TEST(OrderedBatch, TheCallingThreadPreparesWhileItWaits) {
  std::mutex mutex;
  std::condition_variable itemThreeReady;
  bool threeReady = false;
  bool heldUp = true;
  std::set<std::thread::id> preparers;
  TBatchSteps steps;
  steps.Prepare = [&](size_t i) {
    std::unique_lock lock(mutex);
    preparers.insert(std::this_thread::get_id());
    if (i == 0) {
      // Bounded, so that a run that never prepares item 3 fails instead
      // of hanging.
      heldUp = !itemThreeReady.wait_for(lock, std::chrono::seconds(20), [&] { return threeReady; });
    } else if (i == 3) {
      threeReady = true;
      itemThreeReady.notify_all();
    }
  };
  steps.Finish = [](size_t) {};
  RunOrderedBatch(12, 2, steps);
  EXPECT_FALSE(heldUp);
  EXPECT_EQ(preparers.size(), 2u);
  EXPECT_TRUE(preparers.contains(std::this_thread::get_id()));
}

TEST(OrderedBatch, EmptyListAndProcessorCount) {
  TBatchSteps steps;
  steps.Prepare = [](size_t) { FAIL(); };
  steps.Finish = [](size_t) { FAIL(); };
  RunOrderedBatch(0, 0, steps);
  EXPECT_GE(AvailableProcessors(), 1u);
}

}  // namespace
}  // namespace gifconv
