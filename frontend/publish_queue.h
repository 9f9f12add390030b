// The outcomes of finished files, held back so that a group of outputs
// costs one wait for the disk instead of one per file. Each entry is a line
// and, for a converted file, its output written to a temporary file. A group
// is synced once when any of its outputs replaces an existing file, and then
// its outputs are put in place and its lines written in list order: what the
// terminal and the folder show is what finishing the files one by one shows,
// only later. After a crash a replaced name holds its old bytes or its new
// ones, as when every replacement is synced on its own.
//
// A full group goes to a thread of the queue's own, which syncs it and puts
// it in place while the run converts the next one, so the wait for the disk
// overlaps the work. An error there ends the run as it would have ended a
// run of one file after the other: the queue raises it at the next call
// (Flush raises it too), nothing after the failing entry is put in place or
// written, and the outputs held are discarded.
//
// A replaced file's blocks are freed when its last handle closes, which on a
// file system that discards freed blocks at once waits for the disk (a few
// milliseconds a file). The queue keeps each replaced file open past the
// rename and lets a few threads of its own close them side by side, while
// the run goes on; it waits for them when it goes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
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
  // A group goes out by itself once MaxOutputs() outputs wait in it (or
  // fewer, when the publisher has nothing to do).
  explicit TPublishQueue(gifengine::platform::TextSink& out);
  size_t MaxOutputs() const { return groupOutputs_; }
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
  // True when an entry added since the last Flush puts a file of this name
  // in place (or has put it there already).
  bool Holds(const std::string& outputName) const { return names_.contains(outputName); }
  // Puts every entry in place and writes the lines, in order, and returns
  // once they are. An output that cannot be put in place raises its error
  // here: the entries after it are dropped, their outputs discarded.
  void Flush();
  // Waits until the groups that went out by themselves are put in place;
  // raises an error as Flush does.
  void Settle();

 private:
  struct Entry {
    std::unique_ptr<gifengine::platform::TSafeFileStream> output;  // may be empty
    std::string line;
  };
  using Group = std::vector<Entry>;

  // Closes replaced files on threads of its own (see above).
  class TReleaser {
   public:
    explicit TReleaser(size_t maxHeld) : maxHeld_(maxHeld) {}
    ~TReleaser();
    // Hands the files to the threads, waiting while maxHeld files are open.
    // A group's files go together, so that the threads are woken once for
    // them rather than once a file.
    void Add(std::vector<gifengine::platform::TFileHandle>& replaced);

   private:
    void Work();
    const size_t maxHeld_;
    std::mutex mutex_;
    std::condition_variable pendingChanged_;  // the threads wait on it
    std::condition_variable room_;            // Add waits on it
    std::deque<gifengine::platform::TFileHandle> pending_;
    size_t held_ = 0;      // pending, or being closed
    size_t idle_ = 0;      // threads waiting for a file
    bool adding_ = false;  // Add waits for room
    bool done_ = false;
    std::vector<std::thread> threads_;
  };

  // Hands the entries added since the last hand-over to the publisher, or
  // puts them in place here when there is no publisher and the caller waits
  // for them anyway (`thenWait`).
  void HandOver(bool thenWait);
  void StartPublisher();
  // Raises the publisher's error, if any; the caller holds mutex_.
  void RaiseError() const;
  // The same, cheaply, without the lock.
  void RaiseAnyError();
  void Publish();  // the publisher thread
  void PutInPlace(Group& group);

  gifengine::platform::TextSink& out_;
  size_t groupOutputs_;
  Group entries_;  // added since the last hand-over
  std::unordered_set<std::string> names_;
  size_t outputs_ = 0;

  TReleaser releaser_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // What the publisher has yet to take: the groups handed over while it was
  // busy, which it takes (and syncs) as one.
  Group handed_;
  size_t handedOutputs_ = 0;
  size_t maxHandedOutputs_;
  bool busy_ = false;  // the publisher works on a group
  bool stop_ = false;
  std::exception_ptr error_;         // set once, by the publisher
  std::atomic<bool> failed_{false};  // error_ is set
  std::atomic<bool> idle_{true};     // nothing handed over, nothing being put in place
  bool publisherTried_ = false;      // StartPublisher ran
  std::thread publisher_;            // last: stops first
};

}  // namespace gifconv
