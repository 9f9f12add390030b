#include "frontend/publish_queue.h"

#include <sys/resource.h>

#include <algorithm>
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
      if (synced) {
        entry.output->CommitSynced();
      } else {
        entry.output->Commit();
      }
      entry.output.reset();
    }
    out_.WriteLine(entry.line);
  }
}

}  // namespace gifconv
