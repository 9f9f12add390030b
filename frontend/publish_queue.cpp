#include "frontend/publish_queue.h"

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <utility>

namespace gifconv {

TPublishQueue::TPublishQueue(gifengine::platform::TextSink& out) : out_(out) {
  constexpr rlim_t kReserved = 64;  // inputs, threads' files, the terminal
  struct rlimit limit {};
  rlim_t open = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) open = limit.rlim_cur;
  maxOutputs_ = static_cast<size_t>(
      std::clamp<rlim_t>(open > kReserved ? (open - kReserved) / 2 : 0, 8, 1024));
}

TPublishQueue::~TPublishQueue() = default;

namespace {
// Closing a replaced file waits for the disk rather than a processor, so
// more threads than processors shorten the wait; the device takes this many
// discards at once well.
constexpr size_t kReleaseThreads = 8;
}  // namespace

TPublishQueue::TReleaser::~TReleaser() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
    released_ = pending_.size();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TPublishQueue::TReleaser::Add(gifengine::platform::TFileHandle replaced) {
  if (!replaced) return;
  if (threads_.size() < kReleaseThreads) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::exception&) {
      // Without a thread the file is closed here, as without the queue.
      if (threads_.empty()) return;
    }
  }
  std::lock_guard lock(mutex_);
  pending_.push_back(std::move(replaced));
}

void TPublishQueue::TReleaser::Release() {
  {
    std::lock_guard lock(mutex_);
    if (pending_.empty()) return;
    released_ = pending_.size();
  }
  changed_.notify_all();
}

void TPublishQueue::TReleaser::Work() {
  for (;;) {
    gifengine::platform::TFileHandle replaced;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return done_ || released_ > 0; });
      if (pending_.empty()) return;
      if (released_ > 0) --released_;
      replaced = std::move(pending_.front());
      pending_.pop_front();
    }
    replaced.Reset();
  }
}

void TPublishQueue::AddLine(std::string line) {
  if (entries_.empty()) {
    // Nothing waits before it: the line can go at once.
    out_.WriteLine(line);
    return;
  }
  entries_.push_back({nullptr, std::move(line)});
}

void TPublishQueue::AddOutput(std::unique_ptr<gifengine::platform::TSafeFileStream> output,
                              const std::string& outputName, std::string line) {
  output->CompleteUnsynced();
  names_.insert(outputName);
  entries_.push_back({std::move(output), std::move(line)});
  if (++outputs_ >= maxOutputs_) Flush();
}

void TPublishQueue::Flush() {
  std::vector<Entry> entries = std::move(entries_);
  entries_.clear();
  names_.clear();
  outputs_ = 0;
  // One sync covers every output: they all lie in the current directory.
  // A new name needs none (nothing older is at stake), so a group without a
  // replacement costs no wait at all.
  bool synced = false;
  for (Entry& entry : entries) {
    if (entry.output && entry.output->TargetExists()) {
      entry.output->SyncFileSystem();
      synced = true;
      break;
    }
  }
  for (Entry& entry : entries) {
    if (entry.output) {
      releaser_.Add(synced ? entry.output->CommitSynced() : entry.output->Commit());
      entry.output.reset();
    }
    out_.WriteLine(entry.line);
  }
  // Closing a replaced file while names are still being moved slows the
  // moves down (both wait for the file system's journal): the group's
  // replaced files are closed once it is in place.
  releaser_.Release();
}

}  // namespace gifconv
