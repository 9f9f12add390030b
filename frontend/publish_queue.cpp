#include "frontend/publish_queue.h"

#include <utility>

namespace gifconv {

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
  if (++outputs_ >= kMaxOutputs) Flush();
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
