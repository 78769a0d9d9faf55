// Which slice a job starts next when a transfer has ended: the decision alone,
// over the slices' states, so that it can be tested as a table. The job
// thread applies it (EntryHandler::PickSlice).
#pragma once

#include <cstdint>
#include <vector>

namespace varlo {

struct SliceState {
  std::int32_t status = 0;    // SliceStatus
  std::int32_t failures = 0;
};

struct SlicePick {
  enum Action {
    kNothing,        // no slice to start now (all done, one running, or out of retries)
    kStart,          // an idle slice
    kRetry,          // a failed slice, or an unknown-length one whose end proved wrong
    kMarkComplete,   // an unknown-length slice that ended normally is the file's end
  };
  Action action = kNothing;
  int slice = -1;  // position in the list; -1 with kNothing
};

// In order: the first idle slice; else the first failed one (retried while it
// has failed fewer than `retry_times` times, otherwise nothing more starts);
// else nothing while one is transferring; else a slice that ended without a
// known end is complete when every other one is (or the file's size is
// unknown), and fetched again otherwise.
SlicePick PickSlice(const std::vector<SliceState>& slices, std::int32_t retry_times, std::int64_t file_size);

}  // namespace varlo
