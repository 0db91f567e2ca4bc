// Pictures that take as long to read as a test wants: a format registered
// for the life of a TSlowPictures whose reader holds every read of a held
// file (the parameters' and the picture's) until the test releases it, and
// a probe that asks from another thread whether a window answers meanwhile.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/model/PxBitmap.h"
#include "support/HostWindow.h"

namespace albumtest {

// A file of the slow format: "SLOW", how it reads, and the colour of its
// 8 x 8 picture.
enum class TSlowKind : char {
    Quick = 'q',     // read at once
    Held = 'h',      // held until released, or until its read is stopped
    Stubborn = 's',  // held until released, whatever stops its read
    // Its parameters read at once, its picture held as Held holds it.
    HeldPicture = 'p',
    // Held as Held holds it, then found broken: no picture, no parameters.
    HeldBroken = 'b',
};

class TSlowPictures {
public:
    static constexpr imaging::TPxFileFormatId kType = 241;

    TSlowPictures()
    {
        state_ = this;
        auto* row = new imaging::TPxFileFormatInfo;
        row->TypeNumber = kType;
        row->DisplayName = L"Slow test pictures";
        row->ExtensionList = L"slow";
        row->Tester = [](classlib::TStream* Stream, imaging::TPxFileFormatId) {
            char m[4] = {};
            return Stream->Read(m, 4) == 4 && std::equal(m, m + 4, "SLOW");
        };
        row->Reader = [](classlib::TStream* Stream, imaging::TPxBitmap* Bitmap, imaging::TIOParamsVals& Params,
                         bool Preview, imaging::TPxIOProgressInfo& Progress) {
            unsigned char head[8] = {};
            if (Stream->Read(head, 8) != 8) {
                Progress.Fail(imaging::TPxReadFailure::Truncated);
                return;
            }
            const auto kind = static_cast<TSlowKind>(head[4]);
            if (kind != TSlowKind::HeldPicture || !Preview) state_->Hold(kind, Progress);
            if (Progress.Aborted()) return;
            if (kind == TSlowKind::HeldBroken) {
                Progress.Fail(imaging::TPxReadFailure::Unreadable);
                return;
            }
            Params.Width = Params.OriginalWidth = 8;
            Params.Height = Params.OriginalHeight = 8;
            if (Preview) return;
            if (!Bitmap->Allocate(8, 8, imaging::px24RGB)) return;
            Bitmap->Fill(static_cast<double>(head[5] | head[6] << 8 | head[7] << 16));
            Progress.Progress(100);
        };
        imaging::PxRegisterFileFormat(row);
    }
    ~TSlowPictures()
    {
        Release();
        // A read still held after the test ends on its own thread: the
        // format stays until it has.
        for (int i = 0; i < 1000 && Held() > 0; ++i) ::Sleep(10);
        imaging::PxUnregisterFileFormat(kType);
        state_ = nullptr;
    }
    TSlowPictures(const TSlowPictures&) = delete;
    TSlowPictures& operator=(const TSlowPictures&) = delete;

    // Writes a slow file of Kind whose picture is of Colour (0xBBGGRR).
    static void Write(const std::wstring& Name, TSlowKind Kind, unsigned Colour)
    {
        FILE* f = _wfopen(Name.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        const char data[8] = {'S', 'L', 'O', 'W', static_cast<char>(Kind), static_cast<char>(Colour & 0xFF),
                              static_cast<char>(Colour >> 8 & 0xFF), static_cast<char>(Colour >> 16 & 0xFF)};
        std::fwrite(data, 1, sizeof data, f);
        std::fclose(f);
    }

    // Lets every held read go on, now and from now on.
    void Release() { released_ = true; }
    // Reads being held now; reads of a held file whose stop was taken up.
    int Held() const { return held_; }
    int Stopped() const { return stopped_; }
    // Waits (10 s at most) until a read is held.
    bool WaitHeld() const
    {
        for (int i = 0; i < 1000 && held_ == 0; ++i) ::Sleep(10);
        return held_ > 0;
    }

private:
    void Hold(TSlowKind Kind, imaging::TPxIOProgressInfo& Progress)
    {
        if (Kind == TSlowKind::Quick) return;
        ++held_;
        // Released by the test's end at the latest.
        while (!released_) {
            if (Kind != TSlowKind::Stubborn && Progress.Aborted()) {
                ++stopped_;
                break;
            }
            ::Sleep(5);
        }
        --held_;
    }

    static inline TSlowPictures* state_ = nullptr;
    std::atomic<bool> released_{false};
    std::atomic<int> held_{0};
    std::atomic<int> stopped_{0};
};

// Runs Action on the calling thread (the window's) while another thread,
// once Slow holds a read, sends Window a message that must be answered
// within 2 s, and then runs Answered (on that thread; it may post to the
// window's thread). The calling thread serves its messages after Action
// until the probe is over. A probe that gets no answer releases Slow, so
// that a window held by a read comes free and the test goes on. True when
// the window answered.
inline bool AnswersWhile(HWND Window, TSlowPictures& Slow, const std::function<void()>& Action,
                         const std::function<void()>& Answered = {})
{
    std::atomic<bool> answered{false}, over{false};
    std::thread probe([&] {
        if (Slow.WaitHeld()) {
            DWORD_PTR result = 0;
            answered = ::SendMessageTimeoutW(Window, WM_NULL, 0, 0, SMTO_NORMAL, 2000, &result) != 0;
        }
        if (!answered) Slow.Release();
        if (answered && Answered) Answered();
        over = true;
    });
    Action();
    testsupport::PumpUntil([&] { return over.load(); }, 30);
    probe.join();
    return answered;
}

}  // namespace albumtest
