#include "frontend/ordered_batch.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace gifconv {

namespace {

// Prepared items that wait for their turn hold an open file each, so the
// threads run at most this many items per thread ahead of the one that is
// finished next. A window of several items lets the calling thread go on
// preparing while a worker's item is held up (its thread preempted by the
// publisher or the kernel's writeback, which share the processors).
constexpr size_t kItemsAheadPerThread = 8;
constexpr unsigned kMaxThreads = 64;

// The calling thread prepares items too, whenever the one it finishes next
// is not ready yet, so a run of N jobs has N threads, one per processor, and
// the calling thread seldom sleeps. A thread is woken only when it waits:
// on a virtual machine each wake-up is an interrupt to another processor,
// and one per item costs more than the item's own bookkeeping.
class OrderedBatch {
 public:
  OrderedBatch(size_t count, unsigned threads, const TBatchSteps& steps)
      : count_(count),
        window_(std::max<size_t>(threads * kItemsAheadPerThread, 8)),
        steps_(steps),
        ready_(count, 0),
        errors_(count) {
    try {
      for (unsigned t = 1; t < threads; ++t) workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // The threads that did start, and the calling thread, do the work.
    }
  }

  ~OrderedBatch() { Stop(); }

  void Run() {
    for (size_t i = 0; i < count_; ++i) {
      std::unique_lock lock(mutex_);
      while (ready_[i] == 0) {
        if (const auto item = Claim(i)) {
          lock.unlock();
          Prepare(*item);
          lock.lock();
          continue;
        }
        callerWaitsFor_ = i;
        itemReady_.wait(lock);
        callerWaitsFor_ = kNoItem;
      }
      lock.unlock();
      // Stop() joins every thread before the error leaves.
      if (errors_[i]) std::rethrow_exception(errors_[i]);
      steps_.Finish(i);
      lock.lock();
      finished_ = i + 1;
      if (workersWaiting_ > 0) {
        lock.unlock();
        windowMoved_.notify_all();
      }
    }
  }

 private:
  // The item the calling thread may prepare while it waits for item
  // `finishing`, if any; the caller holds mutex_. An item that waits for
  // the earlier ones is only taken when it is the one finished next.
  std::optional<size_t> Claim(size_t finishing) {
    if (next_ >= count_ || next_ >= finished_ + window_) return std::nullopt;
    if (next_ != finishing && steps_.WaitsForEarlier && steps_.WaitsForEarlier(next_)) {
      return std::nullopt;
    }
    return next_++;
  }

  // Prepares the item and returns whether the calling thread waits for it.
  bool Prepare(size_t item) {
    std::exception_ptr error;
    try {
      steps_.Prepare(item);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    errors_[item] = error;
    ready_[item] = 1;
    return callerWaitsFor_ == item;
  }

  void Work() {
    for (;;) {
      size_t item;
      {
        std::unique_lock lock(mutex_);
        WaitForWindow(lock,
                      [&] { return stop_ || next_ >= count_ || next_ < finished_ + window_; });
        if (stop_ || next_ >= count_) return;
        item = next_++;
        if (steps_.WaitsForEarlier && steps_.WaitsForEarlier(item)) {
          WaitForWindow(lock, [&] { return stop_ || finished_ == item; });
          if (stop_) return;
        }
      }
      if (Prepare(item)) itemReady_.notify_one();
    }
  }

  template <typename Predicate>
  void WaitForWindow(std::unique_lock<std::mutex>& lock, Predicate done) {
    while (!done()) {
      ++workersWaiting_;
      windowMoved_.wait(lock);
      --workersWaiting_;
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    windowMoved_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  const size_t count_;
  const size_t window_;
  const TBatchSteps& steps_;
  std::mutex mutex_;
  std::condition_variable itemReady_;    // the calling thread waits on it
  std::condition_variable windowMoved_;  // the workers wait on it
  size_t next_ = 0;                      // the next item a thread takes
  size_t finished_ = 0;                  // items finished so far
  bool stop_ = false;
  static constexpr size_t kNoItem = SIZE_MAX;
  size_t callerWaitsFor_ = kNoItem;
  size_t workersWaiting_ = 0;
  std::vector<char> ready_;
  std::vector<std::exception_ptr> errors_;
  std::vector<std::thread> workers_;
};

}  // namespace

unsigned AvailableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

void RunOrderedBatch(size_t count, unsigned jobs, const TBatchSteps& steps) {
  const auto threads = static_cast<unsigned>(
      std::min<size_t>({jobs == 0 ? AvailableProcessors() : jobs, kMaxThreads, count}));
  if (threads <= 1) {
    for (size_t i = 0; i < count; ++i) {
      steps.Prepare(i);
      steps.Finish(i);
    }
    return;
  }
  OrderedBatch batch(count, threads, steps);
  batch.Run();
}

}  // namespace gifconv
