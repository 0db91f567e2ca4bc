// Work done a slice of time at a time: every step once and in order, the
// slices ended on time, a step not ready waited for without being skipped,
// and a stop after any slice leaving a prefix done.
#include "app/SlicedRun.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "classlib/WinHandles.h"

using album::RunInSlices;
using album::TSlicedRun;

namespace {

// Steps of 20 ms in slices of 50 ms: every step once, in order, in more
// than one slice and fewer than one per step; the last report is the count.
TEST(SlicedRun, StepsInOrderInSlicesOfTime)
{
    std::vector<std::size_t> stepped, reports;
    TSlicedRun run;
    run.Count = 10;
    run.Step = [&](std::size_t i) {
        stepped.push_back(i);
        ::Sleep(20);
        return true;
    };
    run.AfterSlice = [&](std::size_t Done) {
        reports.push_back(Done);
        return true;
    };
    EXPECT_EQ(RunInSlices(run), 10u);
    EXPECT_EQ(stepped, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    ASSERT_GE(reports.size(), 3u) << "200 ms of steps in slices of 50 ms";
    EXPECT_LT(reports.size(), 10u) << "a slice per step";
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 10u);

    // Nothing to do: no step, no report.
    run.Count = 0;
    reports.clear();
    EXPECT_EQ(RunInSlices(run), 0u);
    EXPECT_TRUE(reports.empty());
}

// Steps whose input another thread makes ready one at a time, telling so
// through Ready (or not at all: then the run looks again after a slice's
// time): each is done once it is ready, none skipped or done twice.
TEST(SlicedRun, StepNotReadyIsWaitedFor)
{
    for (const bool signalled : {true, false}) {
        SCOPED_TRACE(signalled ? "with a ready event" : "without one");
        constexpr std::size_t kCount = 12;
        std::atomic<std::size_t> ready{0};
        classlib::TOwnedKernelHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        ASSERT_TRUE(event);
        std::thread maker([&] {
            for (std::size_t i = 0; i < kCount; ++i) {
                ::Sleep(10);
                ++ready;
                if (signalled) ::SetEvent(event.Get());
            }
        });
        std::vector<std::size_t> done;
        int slices = 0;
        TSlicedRun run;
        run.Count = kCount;
        run.Ready = signalled ? event.Get() : nullptr;
        run.Step = [&](std::size_t i) {
            if (i >= ready) return false;
            done.push_back(i);
            return true;
        };
        run.AfterSlice = [&](std::size_t) {
            ++slices;
            return true;
        };
        EXPECT_EQ(RunInSlices(run), kCount);
        maker.join();
        std::vector<std::size_t> all(kCount);
        for (std::size_t i = 0; i < kCount; ++i) all[i] = i;
        EXPECT_EQ(done, all);
        EXPECT_GT(slices, 1);
    }
}

// While the run waits for a step, a message another thread sends the
// window thread is answered at once, not when the slice ends.
TEST(SlicedRun, SentMessagesAreAnsweredWhileAStepWaits)
{
    static const ATOM registered = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VelmoTestSlicedRun";
        return ::RegisterClassW(&wc);
    }();
    ASSERT_NE(registered, 0);
    const HWND window = ::CreateWindowExW(0, L"VelmoTestSlicedRun", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    classlib::TOwnedKernelHandle event(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<bool> answered{false}, sent{false};
    std::thread sender([&] {
        ::Sleep(50);
        DWORD_PTR result = 0;
        answered = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
        sent = true;
        ::SetEvent(event.Get());
    });
    TSlicedRun run;
    run.Count = 1;
    run.SliceMs = 60000;  // the step is ready long before the slice's end
    run.Ready = event.Get();
    run.Step = [&](std::size_t) { return sent.load(); };
    run.AfterSlice = [](std::size_t) { return true; };
    EXPECT_EQ(RunInSlices(run), 1u);
    sender.join();
    ::DestroyWindow(window);
    EXPECT_TRUE(answered) << "the message waited for the slice's end";
}

// AfterSlice stopping the run: the steps done are a prefix, and no step
// runs after the stop.
TEST(SlicedRun, StopAfterASliceLeavesAPrefix)
{
    std::vector<std::size_t> stepped;
    TSlicedRun run;
    run.Count = 1000;
    run.SliceMs = 10;
    run.Step = [&](std::size_t i) {
        stepped.push_back(i);
        ::Sleep(2);
        return true;
    };
    std::size_t reported = 0;
    run.AfterSlice = [&](std::size_t Done) {
        reported = Done;
        return false;
    };
    const std::size_t done = RunInSlices(run);
    EXPECT_EQ(done, reported);
    EXPECT_GE(done, 1u);
    EXPECT_LT(done, 1000u);
    ASSERT_EQ(stepped.size(), done);
    for (std::size_t i = 0; i < done; ++i) EXPECT_EQ(stepped[i], i);
}

}  // namespace
