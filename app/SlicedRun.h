// Long work on the window thread done a slice of time at a time, so that the
// window answers between the slices (the caller serves its messages after
// each slice).
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>

namespace album {

struct TSlicedRun {
    // The number of steps, done in order from 0.
    std::size_t Count = 0;
    // Does step Index and returns true; false when its input is not ready
    // yet: the run waits for Ready, until the slice's end at most, and
    // tries the step again. Each step is done once.
    std::function<bool(std::size_t Index)> Step;
    // After every slice, with the number of steps done so far (Count after
    // the last): shows the progress and serves the window's messages; false
    // stops the run there.
    std::function<bool(std::size_t Done)> AfterSlice;
    // Signalled when a step that was not ready may have become ready
    // (nullptr: none; the step is tried again in the next slice).
    HANDLE Ready = nullptr;
    // How long a slice runs before the window serves its input again, also
    // while it waits for a step (a step itself may take longer). While it
    // waits, the messages other threads and programs send are answered.
    ULONGLONG SliceMs = 50;
};

// Runs the steps of Run on the calling thread; returns the number done:
// Count, or fewer when AfterSlice stopped the run (the steps done are a
// prefix). What Step or AfterSlice raises passes through, the steps done
// staying done.
std::size_t RunInSlices(const TSlicedRun& Run);

}  // namespace album
