#include "app/SlicedRun.h"

namespace album {

std::size_t RunInSlices(const TSlicedRun& Run)
{
    std::size_t done = 0;
    while (done < Run.Count) {
        const ULONGLONG sliceEnd = ::GetTickCount64() + Run.SliceMs;
        bool waiting = false;
        do {
            if (!Run.Step(done)) {
                waiting = true;
                break;
            }
            ++done;
        } while (done < Run.Count && ::GetTickCount64() < sliceEnd);
        if (!Run.AfterSlice(done)) break;
        // Asleep until the step may be ready, waking for the window's
        // messages as well (MWMO_INPUTAVAILABLE: also for those already
        // waiting in the queue).
        if (waiting)
            ::MsgWaitForMultipleObjectsEx(Run.Ready ? 1 : 0, Run.Ready ? &Run.Ready : nullptr,
                                          static_cast<DWORD>(Run.SliceMs), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return done;
}

}  // namespace album
