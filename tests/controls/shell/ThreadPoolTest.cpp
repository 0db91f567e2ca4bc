/*
 * Tests the worker thread pool and its work-item queue by feeding them instrumented items and
 * checking both what the items record and which events the pool raises. Each TestItem adds itself
 * to a global live count and writes into a Journal shared with its test, so the fixture's TearDown
 * can confirm that every item created was also freed. Observer counts the pool-wide notify events
 * and the per-item work-done events. While waiting, tests call PumpUntil, which serves
 * synchronised calls so that events meant for the main thread can fire.
 */
#include "controls/shell/ThreadPool.h"
#include "support/RoundTrip.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace shell;

namespace {

// Number of TestItem objects alive: the constructor raises it, the destructor lowers it, SetUp
// resets it and TearDown expects zero.
std::atomic<int> gLiveItems{0};

// Waits (serving synchronised calls, as the main thread's loop would) until
// Pred holds or Timeout ms have passed; returns Pred's last value.
bool PumpUntil(const std::function<bool()>& Pred, DWORD Timeout = 5000)
{
    DWORD start = GetTickCount();
    while (!Pred()) {
        // The subtraction is unsigned DWORD arithmetic, so the elapsed time stays right across a
        // wrap of the tick counter.
        if (GetTickCount() - start > Timeout)
            return Pred();
        // Serving synchronised calls on this thread is what lets main-thread events, such as
        // work-done handlers and OnAllWorkDone, fire while the test waits.
        classlib::CheckSynchronize(5);
    }
    return true;
}

// A manual-reset event the blocking items wait for.
struct Gate {
    // Manual reset (TRUE) and created unsignalled (FALSE): a single Open releases every item
    // waiting now and every later wait, until the handle is closed.
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Gate() { CloseHandle(h); }
    void Open() { SetEvent(h); }
};

// What the items of one test did.
struct Journal {
    // Guards order only; RunWork appends to it from worker threads while the test thread reads it
    // through Order.
    std::mutex lock;
    std::vector<int> order;  // ids in the order RunWork completed
    // Atomic because items raise these counters on worker threads while PumpUntil predicates read
    // them on the test thread.
    std::atomic<int> started{0};
    std::atomic<int> sawTerminate{0};
    // Filled by Observer::ItemDone without the lock; the tests check that these events run on the
    // test thread.
    std::vector<DWORD> doneThreads;  // threads the work-done events ran on
    std::vector<int> doneIds;

    void Ran(int id)
    {
        std::lock_guard<std::mutex> g(lock);
        order.push_back(id);
    }
    std::vector<int> Order()
    {
        std::lock_guard<std::mutex> g(lock);
        return order;
    }
};

// Work item whose behaviour is chosen by Mode. Quick ends at once. Blocking polls the gate and
// gives up when the pool asks it to terminate. IgnoresTerminate waits on the gate for up to 10 s
// without checking. Raises throws out of RunWork. Only work that ends normally reaches
// journal.Ran, so order lists exactly the items that completed.
class TestItem : public TBasicWorkItem {
public:
    enum Mode { Quick, Blocking, IgnoresTerminate, Raises };

    TestItem(int Id, Journal& J, Mode M = Quick, HANDLE GateHandle = nullptr)
        : id(Id), journal(J), mode(M), gate(GateHandle)
    {
        ++gLiveItems;
    }
    ~TestItem() override
    {
        // Runs before the live count drops, so a test can act at the moment the pool frees this
        // item.
        if (onDestroy)
            onDestroy();
        --gLiveItems;
    }

    void RunWork() override
    {
        ++journal.started;
        switch (mode) {
        case Quick:
            break;
        case Blocking:
            // GetTerminated is checked before each 5 ms wait, so a cancel or a stop is seen within
            // about 5 ms. An opened gate ends the loop with WAIT_OBJECT_0.
            while (!GetTerminated() && WaitForSingleObject(gate, 5) == WAIT_TIMEOUT) {
            }
            // The loop ends either way, so check again: a terminated item counts itself in
            // sawTerminate and never appears in order.
            if (GetTerminated()) {
                ++journal.sawTerminate;
                return;
            }
            break;
        case IgnoresTerminate:
            // The result is ignored. With the gate never opened this blocks for 10 s, far longer
            // than the hard-terminate timeout of the test that uses it.
            WaitForSingleObject(gate, 10000);
            break;
        case Raises:
            // The exception leaves RunWork, so the item is never logged;
            // ItemThatRaisesEndsItsWorkerButNotTheWork expects it to end its worker thread with a
            // fatal exception.
            throw std::runtime_error("work failed");
        }
        journal.Ran(id);
    }

    int id;
    Journal& journal;
    Mode mode;
    HANDLE gate;
    std::function<void()> onDestroy;
};

// Same behaviour as TestItem; it exists only as a distinct class for matching by TWorkItemClass.
class TestItemB : public TestItem {
public:
    using TestItem::TestItem;
};

// Records the events of one pool.
struct Observer {
    int allWorkDone = 0;
    int allThreadsTerminated = 0;
    int threadsTerminated = 0;
    int threadsWithFatalException = 0;
    // Must be set before any item uses DoneHandler, because ItemDone dereferences it without a
    // check.
    Journal* journal = nullptr;

    void AllWorkDone(classlib::TObject*) { ++allWorkDone; }
    void AllThreadsTerminated(classlib::TObject*) { ++allThreadsTerminated; }
    void ThreadTerminated(TShThread* Thread)
    {
        ++threadsTerminated;
        // Counts the workers that ended through an exception escaping an item's work.
        if (Thread->GetFatalException())
            ++threadsWithFatalException;
    }
    void ItemDone(IWorkItem* Item)
    {
        journal->doneThreads.push_back(GetCurrentThreadId());
        // The cast relies on every item that is given DoneHandler being a TestItem.
        journal->doneIds.push_back(static_cast<TestItem*>(Item)->id);
    }

    // Hooks only the pool-wide events; per-item work-done events are attached to each item through
    // DoneHandler.
    void Attach(TWorkerThreadPool& Pool)
    {
        Pool.OnAllWorkDone = classlib::TNotifyEvent(this, &Observer::AllWorkDone);
        Pool.OnAllThreadsTerminated = classlib::TNotifyEvent(this, &Observer::AllThreadsTerminated);
        Pool.OnThreadTerminated = TShThreadEvent(this, &Observer::ThreadTerminated);
    }
    TWorkItemEvent DoneHandler() { return TWorkItemEvent(this, &Observer::ItemDone); }
};

class ThreadPoolTest : public ::testing::Test {
protected:
    void SetUp() override { gLiveItems = 0; }
    // A nonzero count means some item was never freed, either by the queue, by the pool or by a
    // popped TWorkItemPtr.
    void TearDown() override { EXPECT_EQ(gLiveItems, 0) << "work items leaked"; }
};

}  // namespace

// Each case removes from the same four items: 1 (owner1, group1, TestItem), 2 (owner1, group2, B),
// 3 (owner2, group1, TestItem), 4 (owner2, group2, B). A null owner, null group or empty class
// matches anything, and every criterion that is given must hold. For example, owner1 alone removes
// items 1 and 2 and leaves {3, 4}, while owner1 + group1 + B removes nothing because item 1 is a
// plain TestItem.
TEST_F(ThreadPoolTest, QueueRemovesMatchingItemsAndReleasesThem)
{
    Journal j;
    classlib::TObject owner1, owner2, group1, group2;
    struct Case {
        classlib::TObject* owner;
        classlib::TObject* group;
        TWorkItemClass cls;
        std::vector<int> left;  // ids still queued, oldest first
    };
    const Case cases[] = {
        {&owner1, nullptr, {}, {3, 4}},
        {nullptr, &group1, {}, {2, 4}},
        {nullptr, nullptr, TWorkItemClass::Of<TestItemB>(), {1, 3}},
        {nullptr, nullptr, TWorkItemClass::Of<TestItem>(), {}},  // derived classes match too
        {&owner2, &group2, TWorkItemClass::Of<TestItem>(), {1, 2, 3}},
        {&owner1, &group1, TWorkItemClass::Of<TestItemB>(), {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        TWorkItemsQueue q;
        auto add = [&](TestItem* item, classlib::TObject* owner, classlib::TObject* group) {
            item->Tag = owner;
            item->GroupTag = group;
            q.Add(item);
        };
        add(new TestItem(1, j), &owner1, &group1);
        add(new TestItemB(2, j), &owner1, &group2);
        add(new TestItem(3, j), &owner2, &group1);
        add(new TestItemB(4, j), &owner2, &group2);

        // The return value is the number removed, which is 4 minus the items expected to remain.
        EXPECT_EQ(q.RemoveMatching(c.owner, c.group, c.cls), 4 - static_cast<int>(c.left.size()));
        // Removed items are freed inside RemoveMatching, so only the remaining ones are still
        // alive.
        EXPECT_EQ(gLiveItems, static_cast<int>(c.left.size()));
        std::vector<int> left;
        // Each popped TWorkItemPtr is dropped at the end of its iteration, which frees the item;
        // the loop stops when PopFirst returns an empty pointer.
        while (TWorkItemPtr item = q.PopFirst())
            left.push_back(static_cast<TestItem*>(item.Get())->id);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(gLiveItems, 0);
    }

    TWorkItemsQueue q;
    for (int id = 1; id <= 3; ++id)
        q.Add(new TestItem(id, j));
    // PopLast takes the newest item (3) and PopFirst the oldest (1). Clear then drops the one left
    // (2) and returns that count.
    EXPECT_EQ(static_cast<TestItem*>(q.PopLast().Get())->id, 3);
    EXPECT_EQ(static_cast<TestItem*>(q.PopFirst().Get())->id, 1);
    EXPECT_EQ(q.Clear(), 1);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_FALSE(q.PopFirst());
    EXPECT_FALSE(q.PopLast());
}

TEST_F(ThreadPoolTest, RunsItemsAndReportsOnTheMainThread)
{
    Journal j;
    Observer obs;
    obs.journal = &j;
    {
        TWorkerThreadPool pool(true);
        obs.Attach(pool);
        for (int id = 1; id <= 5; ++id) {
            auto* item = new TestItem(id, j);
            item->SetOnTerminate(obs.DoneHandler());
            // Clearing the handler after setting it leaves item 5 with no work-done event, so only
            // four ids reach doneIds.
            if (id == 5)
                item->SetOnTerminate(nullptr);  // no work-done event any more
            pool.AddWorkItem(item);
        }
        // OnAllWorkDone fires once nothing is queued or running; all five items have then run.
        ASSERT_TRUE(PumpUntil([&] { return obs.allWorkDone > 0; }));
        EXPECT_EQ(j.Order().size(), 5u);
        EXPECT_EQ(j.doneIds.size(), 4u);
        for (DWORD tid : j.doneThreads)
            EXPECT_EQ(tid, GetCurrentThreadId());
        EXPECT_EQ(pool.GetPendingCount(), 0);
        EXPECT_EQ(pool.QueueCount(), 0);
        // Finished workers stay alive and idle instead of ending with the batch.
        EXPECT_GE(pool.ThreadCount(), 1);  // idle workers wait for more work

        // A second batch reports its end again, exactly once.
        pool.AddWorkItem(new TestItem(6, j));
        // The first batch's event must not fire again; the count only reaches 2 through the end of
        // item 6.
        ASSERT_TRUE(PumpUntil([&] { return obs.allWorkDone == 2; }));
    }
    // Destruction stops the idle workers and waits until they have left.
    EXPECT_EQ(obs.allWorkDone, 2);
    // Leaving the scope destroys the pool, and that destruction must end the idle workers and
    // report it once.
    EXPECT_EQ(obs.allThreadsTerminated, 1);
    EXPECT_GE(obs.threadsTerminated, 1);
}

TEST_F(ThreadPoolTest, GrowsOneWorkerPer200MsWhileTheMachineIsNotBusy)
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    Journal j;
    Gate gate;
    {
        TWorkerThreadPool pool(false);
        // The default limit is three workers per processor plus two; on four processors, for
        // example, that gives 14.
        EXPECT_EQ(pool.GetMaxThreads(), static_cast<int>(info.dwNumberOfProcessors) * 3 + 2);
        pool.SetMaxThreads(3);
        // With a limit of 1000 the CPU test never counts the machine as busy, so only the 200 ms
        // spacing holds workers back.
        pool.SetCpuLimit(1000);  // never busy
        const DWORD beforeSpawns = ::GetTickCount();
        for (int id = 1; id <= 3; ++id)
            pool.AddWorkItem(new TestItem(id, j, TestItem::Blocking, gate.h));
        // The first worker is below the minimum; the second is at the minimum
        // (only the CPU test applies); the third must wait 200 ms.
        EXPECT_EQ(pool.ThreadCount(), 2);
        // Both workers are now occupied by blocking items, so item 3 and item 4 have to queue
        // (QueueCount 2).
        ASSERT_TRUE(PumpUntil([&] { return j.started == 2; }));
        pool.AddWorkItem(new TestItem(4, j, TestItem::Blocking, gate.h));
        // Only while less than 200 ms have passed since the second worker
        // started can the pool be seen holding back; a busy machine may take
        // longer to get here, and then a third worker is rightly allowed.
        if (::GetTickCount() - beforeSpawns < 200) {
            EXPECT_EQ(pool.ThreadCount(), 2);
            EXPECT_EQ(pool.QueueCount(), 2);
        }

        // Waiting longer than 200 ms lets the next AddWorkItem start the third worker.
        Sleep(250);
        pool.AddWorkItem(new TestItem(5, j, TestItem::Blocking, gate.h));
        EXPECT_EQ(pool.ThreadCount(), 3);
        Sleep(250);
        pool.AddWorkItem(new TestItem(6, j, TestItem::Blocking, gate.h));
        // No fourth worker, because SetMaxThreads(3) caps the pool.
        EXPECT_EQ(pool.ThreadCount(), 3);  // MaxThreads

        gate.Open();
        ASSERT_TRUE(PumpUntil([&] { return j.Order().size() == 6; }));
    }
    {
        // A busy machine (CPU use never below the limit) keeps the minimum.
        TWorkerThreadPool pool(false);
        // A limit of 0 makes the machine count as busy at every check, so the pool never grows
        // past its minimum.
        pool.SetCpuLimit(0);
        Gate gate2;
        Journal j2;
        for (int id = 1; id <= 3; ++id)
            pool.AddWorkItem(new TestItem(id, j2, TestItem::Blocking, gate2.h));
        Sleep(250);
        pool.AddWorkItem(new TestItem(4, j2, TestItem::Blocking, gate2.h));
        EXPECT_EQ(pool.ThreadCount(), 1);
        gate2.Open();
        ASSERT_TRUE(PumpUntil([&] { return j2.Order().size() == 4; }));
    }
    // GetCpuUsage reports a percentage.
    int usage = GetCpuUsage();
    EXPECT_GE(usage, 0);
    EXPECT_LE(usage, 100);
}

TEST_F(ThreadPoolTest, IdleWorkerEndsAndANewOneStartsForLaterWork)
{
    Journal j;
    Observer obs;
    TWorkerThreadPool pool(false);
    obs.Attach(pool);
    // After 50 ms without work the single worker ends; with no workers left,
    // OnAllThreadsTerminated fires.
    pool.SetIdleTimeout(50);
    pool.AddWorkItem(new TestItem(1, j));
    ASSERT_TRUE(PumpUntil([&] { return obs.allThreadsTerminated == 1; }));
    EXPECT_EQ(pool.ThreadCount(), 0);
    EXPECT_EQ(j.Order(), std::vector<int>{1});

    pool.AddWorkItem(new TestItem(2, j));
    // AddWorkItem starts a new worker within the call, since none was running.
    EXPECT_EQ(pool.ThreadCount(), 1);
    ASSERT_TRUE(PumpUntil([&] { return j.Order().size() == 2; }));
}

TEST_F(ThreadPoolTest, LoweringMaxThreadsStopsTheWorkersBeyondIt)
{
    Journal j;
    Gate gate;
    TWorkerThreadPool pool(false);
    // The machine never counts as busy, so two blocking items get two workers at once.
    pool.SetCpuLimit(1000);
    pool.AddWorkItem(new TestItem(1, j, TestItem::Blocking, gate.h));
    pool.AddWorkItem(new TestItem(2, j, TestItem::Blocking, gate.h));
    ASSERT_EQ(pool.ThreadCount(), 2);
    gate.Open();
    ASSERT_TRUE(PumpUntil([&] { return j.Order().size() == 2; }));
    pool.SetMaxThreads(1);
    // The surplus worker is idle and ends once the limit drops below the current count.
    ASSERT_TRUE(PumpUntil([&] { return pool.ThreadCount() == 1; }));
    pool.AddWorkItem(new TestItem(3, j));
    ASSERT_TRUE(PumpUntil([&] { return j.Order().size() == 3; }));
    EXPECT_EQ(pool.ThreadCount(), 1);
}

TEST_F(ThreadPoolTest, TakesQueuedItemsOldestOrNewestFirst)
{
    for (bool lifo : {false, true}) {
        Journal j;
        Gate gate;
        TWorkerThreadPool pool(false);
        // A single worker is held by item 0, so items 1 to 3 all wait in the queue; the order they
        // are then taken in shows whether the queue is read from the oldest or the newest end.
        pool.SetMaxThreads(1);
        pool.SetLifo(lifo);
        pool.AddWorkItem(new TestItem(0, j, TestItem::Blocking, gate.h));
        ASSERT_TRUE(PumpUntil([&] { return j.started == 1; }));
        for (int id = 1; id <= 3; ++id)
            pool.AddWorkItem(new TestItem(id, j));
        gate.Open();
        ASSERT_TRUE(PumpUntil([&] { return j.Order().size() == 4; }));
        // LIFO takes the newest first: 3, 2, 1 after item 0; FIFO gives 1, 2, 3.
        EXPECT_EQ(j.Order(), lifo ? std::vector<int>({0, 3, 2, 1}) : std::vector<int>({0, 1, 2, 3})) << lifo;
    }
}

TEST_F(ThreadPoolTest, CancelByOwnerStopsItsRunningAndQueuedItemsOnly)
{
    Journal j;
    Observer obs;
    Gate gate;
    classlib::TObject owner1, owner2;
    TWorkerThreadPool pool(false);
    obs.Attach(pool);
    // One worker, so item 1 runs and items 2 to 4 queue behind it.
    pool.SetMaxThreads(1);
    auto add = [&](int id, classlib::TObject* owner, TestItem::Mode mode) {
        auto* item = new TestItem(id, j, mode, gate.h);
        item->Tag = owner;
        pool.AddWorkItem(item);
        return item;
    };
    TestItem* running = add(1, &owner1, TestItem::Blocking);
    ASSERT_TRUE(PumpUntil([&] { return j.started == 1; }));
    add(2, &owner1, TestItem::Quick);
    add(3, &owner2, TestItem::Quick);
    add(4, &owner1, TestItem::Quick);

    // Pausing reaches the running item.
    pool.SetPaused(true);
    // Pausing the pool reaches the running item, and unpausing clears it again.
    EXPECT_TRUE(running->GetPaused());
    pool.SetPaused(false);
    EXPECT_FALSE(running->GetPaused());

    // Item 3 is a plain TestItem, not a TestItemB, so nothing matches and nothing is cancelled.
    EXPECT_EQ(pool.CancelWorkItems(&owner2, nullptr, TWorkItemClass::Of<TestItemB>()), 0);
    // The count covers the queued items 2 and 4 and the running item 1; the running one is only
    // asked to terminate.
    EXPECT_EQ(pool.CancelWorkItems(&owner1, nullptr), 3);  // two queued + the running one
    EXPECT_EQ(obs.allWorkDone, 0);                          // item 3 and the running one pending
    ASSERT_TRUE(PumpUntil([&] { return obs.allWorkDone == 1; }));
    // Item 1 stopped through GetTerminated, and item 3 of the other owner still ran.
    EXPECT_EQ(j.sawTerminate, 1);
    EXPECT_EQ(j.Order(), std::vector<int>{3});
    EXPECT_EQ(pool.GetPendingCount(), 0);
    // A second cancel finds nothing, since all of owner1's items are gone.
    EXPECT_EQ(pool.CancelWorkItems(&owner1, nullptr), 0);  // nothing pending
}

// A control cancels by its group alone: its running item stops too (each
// item is owned by an item of the control), another group's does not.
TEST_F(ThreadPoolTest, CancelByGroupReachesRunningItemsOfThatGroupOnly)
{
    Journal j;
    Gate gate;
    classlib::TObject control, other, itemA, itemB;
    TWorkerThreadPool pool(false);
    // Minimum and maximum of two make both blocking items run at the same time.
    pool.SetMinThreads(2);
    pool.SetMaxThreads(2);
    auto add = [&](int id, classlib::TObject* owner, classlib::TObject* group) {
        auto* item = new TestItem(id, j, TestItem::Blocking, gate.h);
        item->Tag = owner;
        item->GroupTag = group;
        pool.AddWorkItem(item);
    };
    add(1, &itemA, &control);
    add(2, &itemB, &other);
    ASSERT_TRUE(PumpUntil([&] { return j.started == 2; }));
    // Only item 1 is in the group control; item 2 keeps running.
    EXPECT_EQ(pool.CancelWorkItems(nullptr, &control), 1);
    ASSERT_TRUE(PumpUntil([&] { return j.sawTerminate == 1; }));
    // Opening the gate lets item 2 end normally, so it is the only id in order.
    gate.Open();
    ASSERT_TRUE(PumpUntil([&] { return pool.GetPendingCount() == 0; }));
    EXPECT_EQ(j.sawTerminate, 1);
    EXPECT_EQ(j.Order(), std::vector<int>{2});
}

TEST_F(ThreadPoolTest, CancelOfQueuedWorkEndsTheBatchAtOnceAndRefusesNewItems)
{
    Journal j;
    Observer obs;
    classlib::TObject owner;
    TWorkerThreadPool pool(false);
    obs.Attach(pool);
    // A paused pool keeps items queued and pending; the check after Sleep(150) shows that none has
    // started.
    pool.SetPaused(true);  // the worker starts but takes nothing
    for (int id = 1; id <= 3; ++id) {
        auto* item = new TestItem(id, j);
        item->Tag = &owner;
        // Item 2's destructor adds item 9 while the cancel is in progress. The live count of zero
        // and the later order of {10} show that item 9 was refused and freed.
        if (id == 2) {
            // Freed while the cancel is in progress: its replacement is refused.
            item->onDestroy = [&pool, &j] { pool.AddWorkItem(new TestItem(9, j)); };
        }
        pool.AddWorkItem(item);
    }
    Sleep(150);
    EXPECT_EQ(j.started, 0);
    EXPECT_EQ(pool.GetPendingCount(), 3);

    // With only queued items cancelled, the batch ends inside this call, so OnAllWorkDone has
    // already fired on this thread when it returns.
    EXPECT_EQ(pool.CancelWorkItems(&owner, nullptr), 3);
    EXPECT_EQ(obs.allWorkDone, 1);  // on this thread, within the call
    EXPECT_EQ(pool.GetPendingCount(), 0);
    EXPECT_EQ(pool.QueueCount(), 0);
    EXPECT_EQ(gLiveItems, 0);
    // The cancelling state only lasts for the call; afterwards AddWorkItem accepts items again, as
    // item 10 shows.
    EXPECT_FALSE(pool.GetCancelling());

    pool.SetPaused(false);
    pool.AddWorkItem(new TestItem(10, j));
    ASSERT_TRUE(PumpUntil([&] { return obs.allWorkDone == 2; }));
    EXPECT_EQ(j.Order(), std::vector<int>{10});
}

TEST_F(ThreadPoolTest, ItemThatRaisesEndsItsWorkerButNotTheWork)
{
    Journal j;
    Observer obs;
    obs.journal = &j;
    TWorkerThreadPool pool(false);
    obs.Attach(pool);
    // Item 0 holds the single worker, so bad and good both queue behind it.
    pool.SetMaxThreads(1);
    auto* bad = new TestItem(1, j, TestItem::Raises);
    bad->SetOnTerminate(obs.DoneHandler());
    auto* good = new TestItem(2, j);
    good->SetOnTerminate(obs.DoneHandler());
    Gate gate;
    pool.AddWorkItem(new TestItem(0, j, TestItem::Blocking, gate.h));
    ASSERT_TRUE(PumpUntil([&] { return j.started == 1; }));
    pool.AddWorkItem(bad);
    pool.AddWorkItem(good);
    gate.Open();
    // The worker dies on item 1; a new worker (the pool is at its limit of
    // one) must still be started for item 2.
    ASSERT_TRUE(PumpUntil([&] { return obs.allWorkDone == 1; }));
    // The raising item is not logged, and item 2 still runs on a replacement worker.
    EXPECT_EQ(j.Order(), std::vector<int>({0, 2}));
    // No work-done event for the item that raised, only for item 2.
    EXPECT_EQ(j.doneIds, std::vector<int>{2});
    EXPECT_EQ(obs.threadsWithFatalException, 1);
    EXPECT_EQ(pool.GetPendingCount(), 0);
}

TEST_F(ThreadPoolTest, DestructionStopsRunningItemsAndDropsQueuedOnes)
{
    Journal j;
    Observer obs;
    Gate gate;
    {
        // Destruction must stop the running item 1 and free items 2 and 3 without running them.
        TWorkerThreadPool pool(true);
        obs.Attach(pool);
        pool.SetMaxThreads(1);
        pool.AddWorkItem(new TestItem(1, j, TestItem::Blocking, gate.h));
        ASSERT_TRUE(PumpUntil([&] { return j.started == 1; }));
        pool.AddWorkItem(new TestItem(2, j));
        pool.AddWorkItem(new TestItem(3, j));
    }
    EXPECT_EQ(j.sawTerminate, 1);
    EXPECT_TRUE(j.Order().empty());
    // Even when ended by destruction, the batch is reported once as done, and the workers' end
    // once.
    EXPECT_EQ(obs.allWorkDone, 1);
    EXPECT_EQ(obs.allThreadsTerminated, 1);
}

TEST_F(ThreadPoolTest, TerminateWithoutWaitingKeepsThePendingCountRight)
{
    Journal j;
    Observer obs;
    Gate gate;
    TWorkerThreadPool pool(false);
    obs.Attach(pool);
    pool.AddWorkItem(new TestItem(1, j, TestItem::Blocking, gate.h));
    ASSERT_TRUE(PumpUntil([&] { return j.started == 1; }));
    pool.AddWorkItem(new TestItem(2, j));
    // Passing false returns without waiting, so the test pumps until the worker has left.
    pool.TerminateAll(false);
    ASSERT_TRUE(PumpUntil([&] { return pool.ThreadCount() == 0; }));
    EXPECT_EQ(j.sawTerminate, 1);
    EXPECT_EQ(obs.allWorkDone, 1);
    // Item 2 was dropped unrun, and the pending count includes it in the reset to zero.
    EXPECT_EQ(pool.GetPendingCount(), 0);

    // The pool works on, and reports the end of the next batch.
    pool.AddWorkItem(new TestItem(3, j));
    ASSERT_TRUE(PumpUntil([&] { return obs.allWorkDone == 2; }));
    EXPECT_EQ(j.Order(), std::vector<int>{3});
}

TEST_F(ThreadPoolTest, ThreadThatIgnoresTheStopIsKilledAfterTheTimeout)
{
    Journal j;
    Observer obs;
    Gate gate;  // never opened
    DWORD elapsed;
    // A round-trip measure taken before and after the block scales the time limit, so a slow
    // machine is not taken for a missed timeout.
    double control = testsupport::RoundTripsMs();
    {
        TWorkerThreadPool pool(false);
        obs.Attach(pool);
        // After 100 ms a worker that has not left is killed, instead of the call waiting out the
        // item's 10 s wait.
        pool.SetHardTerminateTimeout(100);
        pool.AddWorkItem(new TestItem(1, j, TestItem::IgnoresTerminate, gate.h));
        ASSERT_TRUE(PumpUntil([&] { return j.started == 1; }));
        DWORD start = GetTickCount();
        // Waits for all workers; here the wait ends by the hard-termination path.
        pool.TerminateAll(true);
        elapsed = GetTickCount() - start;
        EXPECT_EQ(pool.ThreadCount(), 0);
        EXPECT_EQ(pool.GetPendingCount(), 0);
    }
    control = testsupport::ControlAfter(control);
    EXPECT_LT(elapsed, testsupport::PacedBoundMs(2000, control)) << "control " << control << " ms";
    EXPECT_EQ(obs.allWorkDone, 1);
    EXPECT_EQ(obs.allThreadsTerminated, 1);
}

namespace {

// Thread whose Execute returns at once, used to check the pool's bookkeeping of threads.
class TQuickThread : public TShThread {
protected:
    void Execute() override {}
};

}  // namespace

TEST_F(ThreadPoolTest, ThreadAddedTwiceIsAnAssertionFailure)
{
    Observer obs;
    {
        TCustomThreadPool pool;
        pool.OnAllThreadsTerminated = classlib::TNotifyEvent(&obs, &Observer::AllThreadsTerminated);
        auto* thread = new TQuickThread;
        // The test expects ThreadId to equal the handle value.
        EXPECT_EQ(thread->ThreadId, reinterpret_cast<intptr_t>(thread->GetHandle()));
        pool.AddThread(thread);
        EXPECT_EQ(thread->GetPool(), &pool);
        try {
            // A second add of the same thread must throw EAssertionFailed and leave the pool
            // unchanged.
            pool.AddThread(thread);
            ADD_FAILURE() << "no exception";
        } catch (const classlib::EAssertionFailed& e) {
            EXPECT_EQ(e.Message(), L"A thread was added a second time to the thread pool");
        }
        EXPECT_EQ(pool.ThreadCount(), 1);
        // An added thread stays suspended: it is listed first among suspended threads, and none is
        // running.
        EXPECT_EQ(pool.FirstSuspended(), thread);
        EXPECT_EQ(pool.RunningCount(), 0);
    }
    // The suspended thread was started to end, reported and freed itself.
    EXPECT_EQ(obs.allThreadsTerminated, 1);
}
