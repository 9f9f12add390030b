// Runs the items of a list on several threads while their outcomes are
// taken in list order on the calling thread, so that whatever the outcomes
// show (lines, files put in place, the error that ends the run) is exactly
// what a run of one item after the other shows.
#pragma once

#include <cstddef>
#include <functional>

namespace gifconv {

struct TBatchSteps {
  // The work of item i; may run on any thread, ahead of the items before it.
  // An exception it raises is raised again by the run in place of Finish(i).
  std::function<void(size_t)> Prepare;
  // Takes the outcome of item i; runs on the calling thread, in list order,
  // after Prepare(i). An exception it raises ends the run: no later Finish
  // runs, and the error passes to the caller once every thread has stopped.
  std::function<void(size_t)> Finish;
  // True when item i may only be prepared once every earlier item is
  // finished (it reads something an earlier item may change). May be empty.
  std::function<bool(size_t)> WaitsForEarlier;
};

// The number of processors this process may run on (at least 1).
unsigned AvailableProcessors();

// Runs `count` items with `jobs` threads (0: one per available processor,
// 1: every item on the calling thread, Prepare(i) then Finish(i)).
void RunOrderedBatch(size_t count, unsigned jobs, const TBatchSteps& steps);

}  // namespace gifconv
