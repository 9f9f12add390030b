// The outcomes of finished files, held back so that a group of outputs
// costs one wait for the disk instead of one per file. Each entry is a line
// and, for a converted file, its output written to a temporary file. A flush
// syncs the file system once when any output replaces an existing file, and
// then puts the outputs in place and writes the lines in list order: what
// the terminal and the folder show is what finishing the files one by one
// shows, only later. After a crash a replaced name holds its old bytes or
// its new ones, as when every replacement is synced on its own.
//
// A replaced file's blocks are freed when its last handle closes, which on a
// file system that discards freed blocks at once waits for the disk (a few
// milliseconds a file). The queue keeps each replaced file open past the
// rename and lets a few threads of its own close them side by side, while
// the run goes on; it waits for them when it goes.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/console.h"
#include "platform/stream.h"

namespace gifconv {

class TPublishQueue {
 public:
  // Flushes by itself once MaxOutputs() outputs wait: each holds a file
  // open, so a group takes at most half of the descriptors the process may
  // open (a whole run of up to 1023 files where the limit allows).
  explicit TPublishQueue(gifengine::platform::TextSink& out);
  size_t MaxOutputs() const { return maxOutputs_; }
  // Whatever is still held is discarded: an error unwinds past the queue
  // only after Flush has put the entries before it in place. Waits until
  // every replaced file is closed.
  ~TPublishQueue();
  TPublishQueue(const TPublishQueue&) = delete;
  TPublishQueue& operator=(const TPublishQueue&) = delete;

  void AddLine(std::string line);
  // `output` is complete (its bytes written out) and goes to `outputName`.
  void AddOutput(std::unique_ptr<gifengine::platform::TSafeFileStream> output,
                 const std::string& outputName, std::string line);
  // True when an entry held here puts a file of this name in place.
  bool Holds(const std::string& outputName) const { return names_.contains(outputName); }
  bool Empty() const { return entries_.empty(); }
  // Syncs (when something is replaced), puts the outputs in place and writes
  // the lines, in order. An output that cannot be put in place raises its
  // error there: the entries after it are dropped, their outputs discarded.
  void Flush();

 private:
  struct Entry {
    std::unique_ptr<gifengine::platform::TSafeFileStream> output;  // may be empty
    std::string line;
  };
  // Closes replaced files on threads of its own (see above).
  class TReleaser {
   public:
    ~TReleaser();
    // Holds `replaced` until the next Release.
    void Add(gifengine::platform::TFileHandle replaced);
    // Lets the threads close what is held.
    void Release();

   private:
    void Work();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<gifengine::platform::TFileHandle> pending_;
    size_t released_ = 0;  // of pending_, how many the threads may close
    bool done_ = false;
    std::vector<std::thread> threads_;
  };

  gifengine::platform::TextSink& out_;
  std::vector<Entry> entries_;
  std::unordered_set<std::string> names_;
  size_t outputs_ = 0;
  size_t maxOutputs_;
  TReleaser releaser_;  // last: goes first, after every output is in place
};

}  // namespace gifconv
