// Threads support for the animation painter: an auto-reset event, the queue
// through which other threads run work on the main thread, and the clock the
// painter reads its time from (replaceable, so tests can move time on without
// sleeping).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace gifengine::platform {

// An event that lets exactly one waiter through per Set and then resets
// itself. Waiting does not depend on the clock below: it is real time.
class TAutoResetEvent {
 public:
  void Set();
  void Reset();
  // True when the event was set within ms milliseconds (a negative ms waits
  // without limit); a successful wait consumes the signal.
  bool WaitFor(int64_t ms);
  // True when the event is set, consuming the signal; never blocks.
  bool TryWait();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
};

// The thread that loaded the program; the synchronisation queue runs its
// work there.
std::thread::id MainThreadID();
bool IsMainThread();

// Runs operation on the main thread and waits until it has run; an error it
// raises is raised again here. On the main thread it runs at once. The main
// thread must keep draining the queue (CheckSynchronize) while other threads
// synchronise, or they wait for ever.
void Synchronize(std::function<void()> operation);
// Hands operation to the main thread without waiting for it. An error it
// raises passes to the caller of CheckSynchronize.
void Queue(std::function<void()> operation);
// Main thread: runs every operation queued so far. When none is queued,
// waits up to timeoutMs (real time) for one to arrive. True when anything
// ran. Called from another thread it does nothing and returns false.
bool CheckSynchronize(int64_t timeoutMs = 0);

// Where the painter gets its time and its sleeps from.
class TClock {
 public:
  virtual ~TClock() = default;
  // Milliseconds on a clock that never goes back.
  virtual int64_t NowMs() = 0;
  virtual void SleepMs(int64_t ms) = 0;
  // Waits on the event up to ms milliseconds (negative: without limit); true
  // when the event ended the wait.
  virtual bool WaitForEvent(TAutoResetEvent& event, int64_t ms) = 0;
};

// std::chrono::steady_clock and real sleeps.
class TSteadyClock : public TClock {
 public:
  int64_t NowMs() override;
  void SleepMs(int64_t ms) override;
  bool WaitForEvent(TAutoResetEvent& event, int64_t ms) override;
};

// The clock in use; the steady clock unless one was set.
TClock& CurrentClock();
// Replaces the clock (null: back to the steady clock). The caller keeps the
// clock alive while it is set and sets it while no painter runs.
void SetClock(TClock* clock);

}  // namespace gifengine::platform
