// Helpers of the tests of reads under the process's read budget
// (app/ReadMemory.h): a small budget for a test's life, and a small
// preview read on a background thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/BackgroundRead.h"
#include "app/PreviewPicture.h"
#include "app/ReadMemory.h"

namespace albumtest {

// The process's budget at Limit for a test, its peak measured from the
// start; the limit is restored at the end.
class TSmallBudget {
public:
    explicit TSmallBudget(int64_t Limit) : saved_(album::TReadMemory::Process().Limit())
    {
        album::TReadMemory::Process().SetLimit(Limit);
        album::TReadMemory::Process().ResetPeak();
    }
    ~TSmallBudget() { album::TReadMemory::Process().SetLimit(saved_); }
    TSmallBudget(const TSmallBudget&) = delete;
    TSmallBudget& operator=(const TSmallBudget&) = delete;

private:
    int64_t saved_;
};

// A 200 x 150 preview of Path read on a background read of its own, with
// no window to tell; the picture is shared with the read, which fills it.
struct TPreviewRead {
    std::shared_ptr<album::TPreviewPicture> Picture;
    std::shared_ptr<album::TBackgroundRead> Read;  // empty when it could not start
};

inline TPreviewRead StartPreviewRead(const std::wstring& Path)
{
    TPreviewRead r;
    r.Picture = std::make_shared<album::TPreviewPicture>();
    r.Picture->FileName = Path;
    r.Picture->ThumbWidth = 200;
    r.Picture->ThumbHeight = 150;
    r.Read = album::TBackgroundRead::Start(
        [picture = r.Picture](const std::atomic<bool>& Stop, const std::function<void(int)>& Progress) {
            album::ReadPreviewPicture(*picture, Stop, Progress);
        },
        nullptr, 0, 0);
    return r;
}

}  // namespace albumtest
