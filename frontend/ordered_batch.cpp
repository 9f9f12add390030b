#include "frontend/ordered_batch.h"

#include <sched.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace gifconv {

namespace {

// Prepared items that wait for their turn hold open files and buffers, so
// the threads run at most this many items per thread ahead of the one that
// is finished next.
constexpr size_t kItemsAheadPerThread = 4;
constexpr unsigned kMaxThreads = 64;

class OrderedBatch {
 public:
  OrderedBatch(size_t count, unsigned threads, const TBatchSteps& steps)
      : count_(count),
        window_(std::max<size_t>(threads * kItemsAheadPerThread, 8)),
        steps_(steps),
        ready_(count, 0),
        errors_(count) {
    try {
      for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // Fewer threads than asked for still do the work; none at all is
      // handled by Run.
    }
  }

  ~OrderedBatch() { Stop(); }

  void Run() {
    if (workers_.empty()) {
      for (size_t i = 0; i < count_; ++i) {
        steps_.Prepare(i);
        steps_.Finish(i);
      }
      return;
    }
    for (size_t i = 0; i < count_; ++i) {
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ready_[i] != 0; });
      }
      // Stop() joins every thread before the error leaves.
      if (errors_[i]) std::rethrow_exception(errors_[i]);
      steps_.Finish(i);
      {
        std::lock_guard lock(mutex_);
        finished_ = i + 1;
      }
      changed_.notify_all();
    }
  }

 private:
  void Work() {
    for (;;) {
      size_t item;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock,
                      [&] { return stop_ || next_ >= count_ || next_ < finished_ + window_; });
        if (stop_ || next_ >= count_) return;
        item = next_++;
        if (steps_.WaitsForEarlier && steps_.WaitsForEarlier(item)) {
          changed_.wait(lock, [&] { return stop_ || finished_ == item; });
          if (stop_) return;
        }
      }
      std::exception_ptr error;
      try {
        steps_.Prepare(item);
      } catch (...) {
        error = std::current_exception();
      }
      {
        std::lock_guard lock(mutex_);
        errors_[item] = error;
        ready_[item] = 1;
      }
      changed_.notify_all();
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  const size_t count_;
  const size_t window_;
  const TBatchSteps& steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t next_ = 0;      // the next item a thread takes
  size_t finished_ = 0;  // items finished so far
  bool stop_ = false;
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
