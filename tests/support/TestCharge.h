// A memory charge for the tests of reads under a budget
// (imaging/model/PxMemoryCharge.h). Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "imaging/model/PxMemoryCharge.h"

namespace testsupport {

// A charge of Limit bytes that records the most it held at once. Takes and
// gives may come from any thread (a picture gives its bytes back where it
// goes).
class TTestCharge : public imaging::TPxMemoryCharge {
public:
    explicit TTestCharge(int64_t Limit) : limit_(Limit) {}
    bool Take(int64_t Bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Bytes > limit_ - held_)
            return false;
        held_ += Bytes;
        peak_ = std::max(peak_, held_);
        return true;
    }
    void Give(int64_t Bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= Bytes;
    }
    int64_t Held() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    int64_t Peak() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return peak_;
    }

private:
    mutable std::mutex mutex_;
    const int64_t limit_;
    int64_t held_ = 0;
    int64_t peak_ = 0;
};

}  // namespace testsupport
