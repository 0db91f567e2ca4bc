/*
 * Checks the scope and ownership wrappers from classlib/WinHandles.h against live GDI and kernel
 * state. Each scope changes a device-context attribute, a selected object, the thread's error mode
 * or a global lock when it is built. Each test reads that state back with plain Win32 calls, both
 * inside the scope and after it ends. The owned-handle types supply the objects and are declared
 * before the scopes that select or lock them, so they are still alive when those scopes undo their
 * work. The two-thread test uses events to force one interleaving, in which one thread's scope
 * ends while the other's is still open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "classlib/WinHandles.h"

using namespace classlib;

namespace {

// A two-entry palette the test owns.
HPALETTE NewPalette()
{
    // Lays out a LOGPALETTE header followed by two entries in one block, because LOGPALETTE itself
    // declares room for only one entry. The cast in the return relies on this layout; the entries
    // are black and white.
    struct {
        WORD Version = 0x300;
        WORD Count = 2;
        PALETTEENTRY Entries[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    } log;
    return ::CreatePalette(reinterpret_cast<const LOGPALETTE*>(&log));
}

TEST(WinHandles, DCStateScopesRestoreWhatTheyChanged)
{
    // A null DC argument gives a memory DC compatible with the screen, which the owner deletes
    // when the test ends.
    TOwnedDC dc(::CreateCompatibleDC(nullptr));
    ASSERT_TRUE(dc);
    ::SetTextAlign(dc.Get(), TA_LEFT | TA_TOP);
    ::SetTextColor(dc.Get(), RGB(1, 2, 3));
    ::SetBkColor(dc.Get(), RGB(4, 5, 6));
    // Recorded before any scope runs, so the last check can show that the palette scope put back
    // the DC's own palette instead of leaving the test's palette selected.
    const HGDIOBJ stockPalette = ::GetCurrentObject(dc.Get(), OBJ_PAL);
    // Declared outside the inner block so the palette outlives the TSelectPaletteScope that
    // selects it and deselects it when that block ends.
    TOwnedPalette palette(NewPalette());
    ASSERT_TRUE(palette);
    {
        // The three scopes end in reverse order at the closing brace, and each must restore only
        // the attribute it changed.
        const TTextAlignScope align(dc.Get(), TA_CENTER | TA_BASELINE);
        const TTextColorsScope colors(dc.Get(), RGB(10, 20, 30), RGB(40, 50, 60));
        const TSelectPaletteScope pal(dc.Get(), palette.Get());
        EXPECT_EQ(::GetTextAlign(dc.Get()), UINT(TA_CENTER | TA_BASELINE));
        EXPECT_EQ(::GetTextColor(dc.Get()), RGB(10, 20, 30));
        EXPECT_EQ(::GetBkColor(dc.Get()), RGB(40, 50, 60));
        EXPECT_EQ(::GetCurrentObject(dc.Get(), OBJ_PAL), palette.Get());
    }
    // These values are the ones set before the block, not defaults, so a scope that reset to a
    // default instead of the saved value would fail here.
    EXPECT_EQ(::GetTextAlign(dc.Get()), UINT(TA_LEFT | TA_TOP));
    EXPECT_EQ(::GetTextColor(dc.Get()), RGB(1, 2, 3));
    EXPECT_EQ(::GetBkColor(dc.Get()), RGB(4, 5, 6));
    EXPECT_EQ(::GetCurrentObject(dc.Get(), OBJ_PAL), stockPalette);
}

TEST(WinHandles, SelectionReportsWhatItReplacedAndPutsItBack)
{
    TOwnedDC dc(::CreateCompatibleDC(nullptr));
    // Two 2 x 2 monochrome bitmaps give distinct objects that can each be selected into a memory
    // DC.
    TOwnedBitmap first(::CreateBitmap(2, 2, 1, 1, nullptr)), second(::CreateBitmap(2, 2, 1, 1, nullptr));
    ASSERT_TRUE(dc && first && second);
    // The outer scope stays alive to the end of the test, so the final check sees what inner put
    // back, not what outer restores.
    const TSelectObjectScope outer(dc.Get(), first.Get());
    {
        const TSelectObjectScope inner(dc.Get(), second.Get());
        EXPECT_EQ(inner.Previous(), first.Get());
        EXPECT_EQ(::GetCurrentObject(dc.Get(), OBJ_BITMAP), second.Get());
        // The checks below expect a null object to report no previous object and to leave second
        // selected, so this scope has nothing to restore.
        const TSelectObjectScope none(dc.Get(), nullptr);  // selects nothing
        EXPECT_EQ(none.Previous(), nullptr);
        EXPECT_EQ(::GetCurrentObject(dc.Get(), OBJ_BITMAP), second.Get());
    }
    // inner ended at the brace above and put back first, the object it had replaced.
    EXPECT_EQ(::GetCurrentObject(dc.Get(), OBJ_BITMAP), first.Get());
}

TEST(WinHandles, ErrorModeScopeRestoresOnlyWhenActive)
{
    DWORD before = 0;
    // Clears this thread's mode and keeps the caller's, so the test starts from 0 and can restore
    // the caller's mode at the end.
    ASSERT_TRUE(::SetThreadErrorMode(0, &before));
    {
        const TErrorModeScope scope(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        EXPECT_EQ(::GetThreadErrorMode(), DWORD(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
        {
            // With false as the second argument the scope is expected to change nothing, neither
            // when built nor when it ends, so the outer scope's mode stays in force throughout.
            const TErrorModeScope inactive(0, false);
            EXPECT_EQ(::GetThreadErrorMode(), DWORD(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
        }
        EXPECT_EQ(::GetThreadErrorMode(), DWORD(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
    }
    // The outer scope restored the 0 set before it, not the caller's earlier mode.
    EXPECT_EQ(::GetThreadErrorMode(), 0u);
    ::SetThreadErrorMode(before, nullptr);
}

// Scopes on two threads at once, opened and closed crosswise (the first
// closes while the second is still open): each thread has its own mode
// while its scope lasts and its old one after, and the process's mode
// (what the window thread and every other thread runs with) never moves.
TEST(WinHandles, ErrorModeScopesOnTwoThreadsLeaveTheProcessModeAlone)
{
    // The process-wide mode is read before any thread starts; both threads and the end of the test
    // compare against it.
    const UINT process = ::GetErrorMode();
    struct TStep {
        // Each event is manual-reset and starts unsignalled. Done signals it once for good, and
        // Wait gives up after ten seconds and returns false rather than hanging the test.
        HANDLE Event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~TStep() { ::CloseHandle(Event); }
        void Done() { ::SetEvent(Event); }
        bool Wait() { return ::WaitForSingleObject(Event, 10000) == WAIT_OBJECT_0; }
    } firstIn, secondIn, firstOut;
    // inTime starts true and is cleared by any wait that times out. The other fields hold what
    // each thread read before, during and after its scope.
    struct TSeen {
        DWORD before = 0, inScope = 0xFFFF, afterScope = 0xFFFF;
        UINT processInScope = 0xFFFF;
        bool inTime = true;
    } first, second;
    // Thread a enters its scope, signals firstIn, waits for b to enter, takes its readings, leaves
    // its scope and then signals firstOut. Its scope therefore always ends while b's is still
    // open.
    std::thread a([&] {
        first.before = ::GetThreadErrorMode();
        {
            const TErrorModeScope scope(SEM_FAILCRITICALERRORS);
            firstIn.Done();
            first.inTime = secondIn.Wait();
            first.inScope = ::GetThreadErrorMode();
            first.processInScope = ::GetErrorMode();
        }
        first.afterScope = ::GetThreadErrorMode();
        firstOut.Done();
    });
    // Thread b enters its scope only after a has entered its own, and takes its readings only
    // after a has left, so it sees whatever a's exit did.
    std::thread b([&] {
        second.inTime = firstIn.Wait();
        second.before = ::GetThreadErrorMode();
        {
            const TErrorModeScope scope(SEM_NOOPENFILEERRORBOX);
            secondIn.Done();
            // Once firstOut is signalled, the first thread's scope has ended; if ending it had
            // touched this thread's mode or the process mode, the reads below would show it.
            second.inTime = firstOut.Wait() && second.inTime;
            second.inScope = ::GetThreadErrorMode();
            second.processInScope = ::GetErrorMode();
        }
        second.afterScope = ::GetThreadErrorMode();
    });
    a.join();
    b.join();
    // If a wait timed out, the crosswise order was never enforced and the remaining comparisons
    // prove nothing, so the test stops here.
    ASSERT_TRUE(first.inTime && second.inTime);
    EXPECT_EQ(first.inScope, DWORD(SEM_FAILCRITICALERRORS));
    EXPECT_EQ(second.inScope, DWORD(SEM_NOOPENFILEERRORBOX)) << "the first thread's end undid the second's mode";
    EXPECT_EQ(first.afterScope, first.before);
    EXPECT_EQ(second.afterScope, second.before);
    EXPECT_EQ(first.processInScope, process);
    EXPECT_EQ(second.processInScope, process);
    EXPECT_EQ(::GetErrorMode(), process) << "the last thread's end set the whole program's mode";
}

TEST(WinHandles, GlobalBlockLockedForTheScopeAndHandedOverByRelease)
{
    // A movable block is used because locking it yields a pointer and GlobalFlags then reports a
    // lock count.
    TOwnedGlobal block(::GlobalAlloc(GMEM_MOVEABLE, 4));
    ASSERT_TRUE(block);
    {
        const TGlobalLockScope lock(block.Get());
        ASSERT_NE(lock.Data(), nullptr);
        std::memcpy(lock.Data(), "abc", 4);
        // Lock count 1 while the scope lives; it drops to 0 once the scope ends.
        EXPECT_EQ(::GlobalFlags(block.Get()) & GMEM_LOCKCOUNT, 1u);
    }
    EXPECT_EQ(::GlobalFlags(block.Get()) & GMEM_LOCKCOUNT, 0u);
    // A null handle gives a null pointer; the temporary scope ends at the end of this statement.
    EXPECT_EQ(TGlobalLockScope(nullptr).Data(), nullptr);
    // Release hands the handle over, so block no longer frees it and the test must free it itself.
    const HGLOBAL taken = block.Release();
    EXPECT_FALSE(block);
    {
        const TGlobalLockScope lock(taken);
        EXPECT_STREQ(static_cast<const char*>(lock.Data()), "abc");  // still alive: Release freed nothing
    }
    // GlobalFree returns null on success, so this also shows the handle was still valid after
    // Release.
    EXPECT_EQ(::GlobalFree(taken), nullptr);
}

}  // namespace
