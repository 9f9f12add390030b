#include "frontend/publish_queue.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

namespace gifconv {

namespace {

// Each output waiting in a group, and each replaced file waiting to be
// closed, holds a descriptor: together they take at most half of those the
// process may open, with some kept for inputs, threads' files and the
// terminal.
size_t DescriptorBudget() {
  constexpr rlim_t kReserved = 64;
  struct rlimit limit {};
  rlim_t open = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) open = limit.rlim_cur;
  return static_cast<size_t>(
      std::clamp<rlim_t>(open > kReserved ? (open - kReserved) / 2 : 0, 8, 1024));
}

// Small groups let the disk's waits of one group (its sync, the closes of
// the files it replaced) overlap the conversion of the next, and leave
// little to wait for once the last file is converted; each group costs one
// sync more. A group goes to the publisher when it is full, or earlier,
// from kEarlyOutputs on, when the publisher has nothing to do; groups that
// pile up behind a busy publisher are synced as one.
constexpr size_t kGroupOutputs = 64;
constexpr size_t kEarlyOutputs = 16;
// Closing a replaced file waits for the disk rather than a processor, so
// more threads than processors shorten the wait; the device takes this many
// discards at once well.
constexpr size_t kReleaseThreads = 8;

}  // namespace

// Held at once: a group filling, up to a quarter of the budget handed over
// and as much again being put in place, and a quarter in replaced files.
TPublishQueue::TPublishQueue(gifengine::platform::TextSink& out)
    : out_(out),
      groupOutputs_(std::clamp<size_t>(DescriptorBudget() / 4, 2, kGroupOutputs)),
      releaser_(std::max<size_t>(DescriptorBudget() / 4, 2)),
      maxHandedOutputs_(std::max<size_t>(DescriptorBudget() / 4, 2)) {}

void TPublishQueue::StartPublisher() {
  publisherTried_ = true;
  try {
    publisher_ = std::thread([this] { Publish(); });
  } catch (const std::exception&) {
    // Without the thread each group is put in place as it is handed over.
  }
}

TPublishQueue::~TPublishQueue() {
  if (!publisher_.joinable()) return;
  Group dropped;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    dropped.swap(handed_);
  }
  changed_.notify_all();
  publisher_.join();
}

TPublishQueue::TReleaser::~TReleaser() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  pendingChanged_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TPublishQueue::TReleaser::Add(std::vector<gifengine::platform::TFileHandle>& replaced) {
  std::erase_if(replaced, [](const gifengine::platform::TFileHandle& handle) { return !handle; });
  while (threads_.size() < std::min(kReleaseThreads, replaced.size())) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // Without a thread the files are closed here, as without the queue.
      if (threads_.empty()) {
        replaced.clear();
        return;
      }
      break;
    }
  }
  for (size_t next = 0; next < replaced.size();) {
    bool wake;
    {
      std::unique_lock lock(mutex_);
      adding_ = true;
      room_.wait(lock, [&] { return held_ < maxHeld_; });
      adding_ = false;
      for (; next < replaced.size() && held_ < maxHeld_; ++next, ++held_) {
        pending_.push_back(std::move(replaced[next]));
      }
      wake = idle_ > 0;
    }
    if (wake) pendingChanged_.notify_all();
  }
  replaced.clear();
}

void TPublishQueue::TReleaser::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (pending_.empty()) {
      if (done_) return;
      ++idle_;
      pendingChanged_.wait(lock);
      --idle_;
      continue;
    }
    gifengine::platform::TFileHandle replaced = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    replaced.Reset();
    lock.lock();
    --held_;
    if (adding_) room_.notify_one();
  }
}

void TPublishQueue::RaiseError() const {
  if (error_) std::rethrow_exception(error_);
}

void TPublishQueue::RaiseAnyError() {
  if (!failed_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(mutex_);
  RaiseError();
}

void TPublishQueue::AddLine(std::string line) {
  RaiseAnyError();
  if (entries_.empty()) {
    std::lock_guard lock(mutex_);
    RaiseError();
    if (handed_.empty() && !busy_) {
      // Nothing waits before it: the line can go at once.
      out_.WriteLine(line);
      return;
    }
  }
  entries_.push_back({nullptr, std::move(line)});
}

void TPublishQueue::AddOutput(std::unique_ptr<gifengine::platform::TSafeFileStream> output,
                              const std::string& outputName, std::string line) {
  RaiseAnyError();
  output->CompleteUnsynced();
  names_.insert(outputName);
  entries_.push_back({std::move(output), std::move(line)});
  ++outputs_;
  if (outputs_ >= groupOutputs_ ||
      (outputs_ >= kEarlyOutputs && idle_.load(std::memory_order_acquire))) {
    HandOver(false);
  }
}

void TPublishQueue::HandOver(bool thenWait) {
  Group group = std::move(entries_);
  entries_.clear();
  const size_t outputs = outputs_;
  outputs_ = 0;
  // The thread starts with the first group the run goes on after: a run
  // whose outputs all go at its end (one file, a short list) puts them in
  // place itself rather than start a thread only to wait for it.
  if (!publisherTried_ && !thenWait && !group.empty()) StartPublisher();
  if (!publisher_.joinable()) {
    if (!group.empty()) PutInPlace(group);
    return;
  }
  {
    std::unique_lock lock(mutex_);
    RaiseError();
    if (group.empty()) return;
    // The run stays a bounded number of outputs ahead of the disk.
    changed_.wait(lock, [&] {
      return handedOutputs_ == 0 || handedOutputs_ + outputs <= maxHandedOutputs_ || error_;
    });
    RaiseError();
    handed_.insert(handed_.end(), std::make_move_iterator(group.begin()),
                   std::make_move_iterator(group.end()));
    handedOutputs_ += outputs;
    idle_.store(false, std::memory_order_release);
  }
  changed_.notify_all();
}

void TPublishQueue::Settle() {
  if (!publisher_.joinable()) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (handed_.empty() && !busy_) || error_; });
  RaiseError();
}

void TPublishQueue::Flush() {
  HandOver(true);
  Settle();
  names_.clear();
}

void TPublishQueue::Publish() {
  for (;;) {
    Group group;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !handed_.empty(); });
      if (handed_.empty()) return;
      group.swap(handed_);
      handedOutputs_ = 0;
      busy_ = !error_;
    }
    // After an error the groups are only discarded.
    if (busy_) {
      std::exception_ptr error;
      try {
        PutInPlace(group);
      } catch (...) {
        error = std::current_exception();
      }
      group.clear();
      std::lock_guard lock(mutex_);
      error_ = error;
      failed_.store(error != nullptr, std::memory_order_release);
      busy_ = false;
      idle_.store(handed_.empty(), std::memory_order_release);
    }
    changed_.notify_all();
  }
}

void TPublishQueue::PutInPlace(Group& group) {
  // One sync covers every output: they all lie in the current directory.
  // A new name needs none (nothing older is at stake), so a group without a
  // replacement costs no wait at all.
  bool synced = false;
  for (Entry& entry : group) {
    if (entry.output && entry.output->TargetExists()) {
      entry.output->SyncFileSystem();
      synced = true;
      break;
    }
  }
  // Closing a replaced file while names are still being moved slows the
  // moves down (both wait for the file system's journal): the group's
  // replaced files are closed once it is in place.
  std::vector<gifengine::platform::TFileHandle> replaced;
  for (Entry& entry : group) {
    if (entry.output) {
      replaced.push_back(synced ? entry.output->CommitSynced() : entry.output->Commit());
      entry.output.reset();
    }
    out_.WriteLine(entry.line);
  }
  releaser_.Add(replaced);
}

}  // namespace gifconv
