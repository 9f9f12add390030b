/*
 * Event waits and queue waits both pair state guarded by a mutex with a condition variable, so a
 * wakeup counts only when that state agrees. Synchronize and Queue append to one shared queue;
 * CheckSynchronize takes entries off in order on the main thread and runs them with the lock
 * released. A synchronised entry reports back through its done and error fields. The clock is
 * separate: an atomic pointer, with a built-in steady clock behind it for null.
 */
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

namespace gifengine::platform {

void TAutoResetEvent::Set() {
  {
    std::lock_guard lock(mutex_);
    // The flag does not count: two Sets before a wait let one waiter through.
    signalled_ = true;
  }
  changed_.notify_one();
}

void TAutoResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool TAutoResetEvent::WaitFor(int64_t ms) {
  std::unique_lock lock(mutex_);
  if (ms < 0) {
    changed_.wait(lock, [this] { return signalled_; });
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                [this] { return signalled_; })) {
    return false;
  }
  // Cleared under the same lock that saw it set, so a second waiter finds it false and keeps
  // waiting.
  signalled_ = false;
  return true;
}

bool TAutoResetEvent::TryWait() {
  std::lock_guard lock(mutex_);
  bool was = signalled_;
  signalled_ = false;
  return was;
}

namespace {

// Initialised during static initialisation, which runs on the thread that
// loaded the program.
const std::thread::id gMainThread = std::this_thread::get_id();

// One piece of work for the main thread. A synchronised one carries the
// state its waiting caller watches.
struct SyncEntry {
  std::function<void()> operation;
  bool waited = false;
  bool done = false;
  std::exception_ptr error;
};

struct SyncQueue {
  std::mutex mutex;
  std::condition_variable arrived;   // main thread: work is queued
  std::condition_variable finished;  // callers of Synchronize: an entry is done
  std::deque<std::shared_ptr<SyncEntry>> entries;
};

SyncQueue& TheQueue() {
  static SyncQueue queue;
  return queue;
}

std::atomic<TClock*> gClock{nullptr};

}  // namespace

std::thread::id MainThreadID() {
  return gMainThread;
}

bool IsMainThread() {
  return std::this_thread::get_id() == gMainThread;
}

void Synchronize(std::function<void()> operation) {
  // The queue is drained on the main thread alone, so waiting here for itself would never end.
  if (IsMainThread()) {
    operation();
    return;
  }
  auto entry = std::make_shared<SyncEntry>();
  entry->operation = std::move(operation);
  entry->waited = true;
  SyncQueue& queue = TheQueue();
  std::unique_lock lock(queue.mutex);
  queue.entries.push_back(entry);
  queue.arrived.notify_all();
  // Waiting releases the mutex, which lets the main thread take the entry. Each caller tests its
  // own entry, so one woken by another's completion sleeps on.
  queue.finished.wait(lock, [&] { return entry->done; });
  if (entry->error) std::rethrow_exception(entry->error);
}

void Queue(std::function<void()> operation) {
  auto entry = std::make_shared<SyncEntry>();
  entry->operation = std::move(operation);
  SyncQueue& queue = TheQueue();
  std::lock_guard lock(queue.mutex);
  queue.entries.push_back(std::move(entry));
  queue.arrived.notify_all();
}

bool CheckSynchronize(int64_t timeoutMs) {
  if (!IsMainThread()) return false;
  SyncQueue& queue = TheQueue();
  bool ran = false;
  std::unique_lock lock(queue.mutex);
  if (queue.entries.empty() && timeoutMs > 0) {
    queue.arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return !queue.entries.empty(); });
  }
  // Only what is queued now: an operation that queues more does not keep
  // this call going for ever.
  size_t pending = queue.entries.size();
  // With two entries queued and the first queueing a third, pending is 2 and the third stays for
  // the next call. The empty test covers an operation that calls CheckSynchronize itself and
  // drains the rest.
  while (pending-- > 0 && !queue.entries.empty()) {
    std::shared_ptr<SyncEntry> entry = std::move(queue.entries.front());
    queue.entries.pop_front();
    // The mutex is not recursive: an operation that calls Queue would block on it if it were still
    // held.
    lock.unlock();
    ran = true;
    std::exception_ptr error;
    try {
      entry->operation();
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (entry->waited) {
      entry->error = error;
      entry->done = true;
      queue.finished.notify_all();
    } else if (error) {
      // Entries behind the failed one stay queued for the next call.
      std::rethrow_exception(error);
    }
  }
  return ran;
}

int64_t TSteadyClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void TSteadyClock::SleepMs(int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TSteadyClock::WaitForEvent(TAutoResetEvent& event, int64_t ms) {
  return event.WaitFor(ms);
}

TClock& CurrentClock() {
  static TSteadyClock steady;
  // Pairs with the release store in SetClock, so a thread that sees the new pointer also sees the
  // clock fully constructed.
  TClock* clock = gClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : steady;
}

void SetClock(TClock* clock) {
  gClock.store(clock, std::memory_order_release);
}

}  // namespace gifengine::platform
