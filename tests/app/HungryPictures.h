// Pictures whose read makes as much memory as a test wants: a format
// registered for the life of a THungryPictures whose reader takes the bytes
// its file states from the reading thread's charge (PxTakeCharge), fails the
// read with OverBudget when the charge refuses them, and else makes them
// (every page touched) and holds them for a while (or, for a held file,
// until the test releases it) before it gives them back. It counts the
// bytes all its reads hold at once, so a test sees what reads made side by
// side whatever the budget was told.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/io/core/FileFormats.h"
#include "imaging/io/core/IOParams.h"
#include "imaging/io/core/IOProgress.h"
#include "imaging/io/core/ReadGuard.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxMemoryCharge.h"

namespace albumtest {

class THungryPictures {
public:
    static constexpr imaging::TPxFileFormatId kType = 242;

    THungryPictures()
    {
        state_ = this;
        auto* row = new imaging::TPxFileFormatInfo;
        row->TypeNumber = kType;
        row->DisplayName = L"Hungry test pictures";
        row->ExtensionList = L"hungry";
        row->Tester = [](classlib::TStream* Stream, imaging::TPxFileFormatId) {
            char m[4] = {};
            return Stream->Read(m, 4) == 4 && std::equal(m, m + 4, "HUNG");
        };
        row->Reader = [](classlib::TStream* Stream, imaging::TPxBitmap* Bitmap, imaging::TIOParamsVals& Params,
                         bool Preview, imaging::TPxIOProgressInfo& Progress) {
            unsigned char head[16] = {};
            if (Stream->Read(head, sizeof head) != sizeof head) {
                Progress.Fail(imaging::TPxReadFailure::Truncated);
                return;
            }
            int64_t bytes = 0;
            std::memcpy(&bytes, head + 4, sizeof bytes);
            const bool held = head[12] != 0;
            Params.Width = Params.OriginalWidth = 8;
            Params.Height = Params.OriginalHeight = 8;
            if (Preview) return;
            state_->Eat(bytes, held, Progress);
            if (Progress.Aborted()) return;
            if (!Bitmap->Allocate(8, 8, imaging::px24RGB)) return;
            Bitmap->Fill(0x808080);
            Progress.Progress(100);
        };
        imaging::PxRegisterFileFormat(row);
    }
    ~THungryPictures()
    {
        Release();
        for (int i = 0; i < 1000 && reading_ > 0; ++i) ::Sleep(10);
        imaging::PxUnregisterFileFormat(kType);
        state_ = nullptr;
    }
    THungryPictures(const THungryPictures&) = delete;
    THungryPictures& operator=(const THungryPictures&) = delete;

    // Writes a file whose read makes Bytes; a Held one holds them until
    // Release.
    static void Write(const std::wstring& Name, int64_t Bytes, bool Held = false)
    {
        FILE* f = _wfopen(Name.c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        unsigned char data[16] = {'H', 'U', 'N', 'G'};
        std::memcpy(data + 4, &Bytes, sizeof Bytes);
        data[12] = Held ? 1 : 0;
        std::fwrite(data, 1, sizeof data, f);
        std::fclose(f);
    }

    void Release() { released_ = true; }
    // Reads holding their bytes now.
    int Holding() const { return holding_; }
    bool WaitHolding() const
    {
        for (int i = 0; i < 1000 && holding_ == 0; ++i) ::Sleep(10);
        return holding_ > 0;
    }
    // The most bytes the reads held at once, since the last ResetMost.
    int64_t Most() const { return most_; }
    void ResetMost() { most_ = together_.load(); }
    // Reads that found their bytes refused.
    int Refused() const { return refused_; }

private:
    void Eat(int64_t Bytes, bool Held, imaging::TPxIOProgressInfo& Progress)
    {
        ++reading_;
        if (!imaging::PxTakeCharge(Bytes)) {
            ++refused_;
            --reading_;
            Progress.Fail(imaging::TPxReadFailure::OverBudget);
            return;
        }
        {
            std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(Bytes)]);
            for (int64_t at = 0; at < Bytes; at += 4096) block[static_cast<std::size_t>(at)] = 1;
            const int64_t now = together_ += Bytes;
            for (int64_t seen = most_; now > seen && !most_.compare_exchange_weak(seen, now);) {
            }
            ++holding_;
            // Long enough for the reads of other threads to start beside it.
            for (int i = 0; i < 10 || (Held && !released_); ++i) ::Sleep(5);
            --holding_;
            together_ -= Bytes;
        }
        imaging::PxGiveCharge(Bytes);
        --reading_;
    }

    static inline THungryPictures* state_ = nullptr;
    std::atomic<bool> released_{false};
    std::atomic<int> holding_{0}, reading_{0}, refused_{0};
    std::atomic<int64_t> together_{0}, most_{0};
};

}  // namespace albumtest
