// Which slice a job starts next when a transfer has ended: the decision alone,
// over the slices' states, so that it can be tested as a table. The job
// thread applies it (EntryHandler::PickSlice).
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace varlo {

struct SliceState {
  std::int32_t status = 0;    // SliceStatus
  std::int32_t failures = 0;
  bool backing_off = false;   // failed, and its wait before the next try is not over
};

struct SlicePick {
  enum Action {
    kNothing,        // no slice to start now (all done, one running, or out of retries)
    kStart,          // an idle slice
    kRetry,          // a failed slice, or an unknown-length one whose end proved wrong
    kMarkComplete,   // an unknown-length slice that ended normally is the file's end
    kWait,           // the failed slice to retry next is still backing off: the job goes on
  };
  Action action = kNothing;
  int slice = -1;  // position in the list; -1 with kNothing
};

// In order: the first idle slice; else the first failed one (retried while it
// has failed fewer than `retry_times` times, after its back-off; otherwise
// nothing more starts);
// else nothing while one is transferring; else a slice that ended without a
// known end is complete when every other one is (or the file's size is
// unknown), and fetched again otherwise.
SlicePick PickSlice(const std::vector<SliceState>& slices, std::int32_t retry_times, std::int64_t file_size);

// How long a slice that has failed `failures` times waits before it is asked
// again: 100 ms, doubled with each failure, at most 1 s. A dropped connection
// is tried again at once in human terms; a server that refuses again and
// again is not hammered.
std::chrono::milliseconds SliceRetryDelay(std::int32_t failures);

}  // namespace varlo
