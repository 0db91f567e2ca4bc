#include "app/SlicedRun.h"

namespace album {

namespace {

// Answers the messages other threads and programs send the calling thread
// (a peek serves them), and nothing else: no input, no posted message, so
// nothing the steps work on can change meanwhile.
void ServeSentMessages()
{
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
}

}  // namespace

std::size_t RunInSlices(const TSlicedRun& Run)
{
    std::size_t done = 0;
    while (done < Run.Count) {
        // Steps until the slice's time is up; a step that is not ready is
        // waited for inside the slice, so that the window serves its input
        // once a slice, not once a step.
        const ULONGLONG sliceEnd = ::GetTickCount64() + Run.SliceMs;
        for (ULONGLONG now = ::GetTickCount64(); done < Run.Count && now < sliceEnd; now = ::GetTickCount64()) {
            if (Run.Step(done)) {
                ++done;
                continue;
            }
            const DWORD waited = ::MsgWaitForMultipleObjectsEx(Run.Ready ? 1 : 0, Run.Ready ? &Run.Ready : nullptr,
                                                              static_cast<DWORD>(sliceEnd - now), QS_SENDMESSAGE, 0);
            if (waited == (Run.Ready ? WAIT_OBJECT_0 + 1 : WAIT_OBJECT_0)) ServeSentMessages();
        }
        if (!Run.AfterSlice(done)) break;
    }
    return done;
}

}  // namespace album
