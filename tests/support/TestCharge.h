// A memory charge for the tests of reads under a budget
// (imaging/model/PxMemoryCharge.h). Header-only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "imaging/io/WorkingSet.h"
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

// A charge without limit that, whenever bytes come back, looks how far the
// process's committed memory stands above its level at the start beyond what
// the charge still holds: memory given back must be freed first, or another
// read may take it while it is still there. Committed memory is the
// process's own record of what it allocated and released, which the load
// on the machine does not move (the working set does).
class TGivenBackCharge : public imaging::TPxMemoryCharge {
public:
    bool Take(int64_t Bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ += Bytes;
        return true;
    }
    void Give(int64_t Bytes) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= Bytes;
        excess_ = std::max(excess_, iotest::Committed() - base_ - held_);
    }
    int64_t Held() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }
    // The most the working set stood above what was still held when bytes
    // came back.
    int64_t Excess() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return excess_;
    }

private:
    mutable std::mutex mutex_;
    const int64_t base_ = iotest::Committed();
    int64_t held_ = 0;
    int64_t excess_ = 0;
};

}  // namespace testsupport
