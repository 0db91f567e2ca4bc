// A background read counts as ended only once what its work captured is
// freed: the program's end waits for the reads and then shuts the toolkit
// down, which nothing a read holds may outlive.
#include "app/BackgroundRead.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

// Records how many reads were running when it was freed.
struct CountAtFree {
    std::atomic<int>* Count = nullptr;
    ~CountAtFree() { *Count = album::TBackgroundRead::Running(); }
};

TEST(BackgroundRead, EndsOnlyOnceWhatItsWorkCapturedIsFreed)
{
    ASSERT_TRUE(album::TBackgroundRead::WaitForAll(20000)) << "a read of another test still runs";
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises);
        std::atomic<int> count{-1};
        auto captured = std::make_shared<CountAtFree>();
        captured->Count = &count;
        album::TBackgroundRead::TWork work = [captured, raises](const std::atomic<bool>&, const std::function<void(int)>&) {
            if (raises) throw 1;
        };
        captured.reset();  // the work's copy is the last one
        const std::shared_ptr<album::TBackgroundRead> read =
            album::TBackgroundRead::Start(std::move(work), nullptr, WM_APP, 7);
        ASSERT_NE(read, nullptr);
        ASSERT_TRUE(album::TBackgroundRead::WaitForAll(20000));
        EXPECT_EQ(count, 1) << "freed after the read counted as ended";
        EXPECT_TRUE(read->Done());
    }
}

}  // namespace
