#include "controls/shell/ShWorkItems.h"

#include <winioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "classlib/Graphics.h"
#include "classlib/ScopeGuard.h"
#include "classlib/Threads.h"
#include "controls/shell/ShFolderObject.h"
#include "controls/shell/ShImageList.h"
#include "support/TestSupport.h"

using namespace shell;

namespace {

bool PumpUntil(const std::function<bool()>& Pred, DWORD Timeout = 10000)
{
    const DWORD start = ::GetTickCount();
    while (!Pred()) {
        if (::GetTickCount() - start > Timeout)
            return Pred();
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            ::DispatchMessageW(&msg);
        classlib::CheckSynchronize(5);
    }
    return true;
}

class ShellWork : public testing::Test {
protected:
    ShellWork() { classlib::MainThreadID = ::GetCurrentThreadId(); }
    ~ShellWork() override { ShutdownShellWorkPool(); }
    TShellScope scope_;
};

struct SizeCase {
    const wchar_t* rel;  // below the temp folder ("" for the folder itself)
    bool recursive;
    std::uint64_t size;
    int files;
    int folders;
};

// A counted item handing its result to the test on the main thread.
struct SizeReceiver {
    std::vector<DWORD> threads;
    std::uint64_t size = 0;
    void Done(IWorkItem* item)
    {
        threads.push_back(::GetCurrentThreadId());
        size = static_cast<TShFolderSizeWorkItem*>(item)->Size;
    }
};

}  // namespace

TEST_F(ShellWork, FolderSizeCountsTheTreeBelowTheRoot)
{
    testsupport::TempDir dir;
    const std::wstring root = dir.Path();
    ::CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\sub\\deep").c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\empty").c_str(), nullptr);
    testsupport::WriteFilled(root + L"\\a.bin", 10);
    testsupport::WriteFilled(root + L"\\b.bin", 20);
    testsupport::WriteFilled(root + L"\\sub\\c.bin", 30);
    testsupport::WriteFilled(root + L"\\sub\\deep\\d.bin", 5);

    const SizeCase cases[] = {
        {L"", true, 65, 4, 4},
        {L"\\", true, 65, 4, 4},  // trailing backslash
        {L"", false, 0, 0, 1},    // the folder alone
        {L"\\sub", true, 35, 2, 2},
        {L"\\empty", true, 0, 0, 1},
        {L"\\a.bin", true, 10, 1, 0},
        {L"\\missing", true, 0, 0, 0},
    };
    for (const SizeCase& c : cases) {
        TShFolderSizeWorkItem item(root + c.rel, false, c.recursive);
        item.AddRef();
        item.RunWork();
        EXPECT_EQ(item.Size, c.size) << c.rel << " recursive " << c.recursive;
        EXPECT_EQ(item.FileCount, c.files) << c.rel;
        EXPECT_EQ(item.FolderCount, c.folders) << c.rel;
        EXPECT_EQ(item.Factor, 1);
    }

    // Through the pool: the result arrives on the main thread.
    SizeReceiver rec;
    auto* item = new TShFolderSizeWorkItem(root, false, true);
    item->SetOnTerminate(TWorkItemEvent(&rec, &SizeReceiver::Done));
    ShellWorkPool()->AddWorkItem(item);
    ASSERT_TRUE(PumpUntil([&] { return !rec.threads.empty(); }));
    EXPECT_EQ(rec.size, 65u);
    EXPECT_EQ(rec.threads[0], ::GetCurrentThreadId());
}

namespace {

// Makes the folder Link a junction to Target; false when the platform
// refuses.
bool MakeJunction(const std::wstring& Link, const std::wstring& Target)
{
    if (!::CreateDirectoryW(Link.c_str(), nullptr))
        return false;
    HANDLE h = ::CreateFileW(Link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const std::wstring sub = L"\\??\\" + Target;
    const std::size_t subBytes = sub.size() * sizeof(wchar_t);
    const std::size_t printBytes = Target.size() * sizeof(wchar_t);
    // Tag, length, reserved; then offsets/lengths of both names; then the
    // names, each with a terminating zero.
    std::vector<unsigned char> buf(8 + 8 + subBytes + 2 + printBytes + 2);
    auto put16 = [&](std::size_t at, std::size_t v) {
        buf[at] = static_cast<unsigned char>(v & 0xFF);
        buf[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buf.data(), &tag, 4);
    put16(4, buf.size() - 8);
    put16(8, 0);
    put16(10, subBytes);
    put16(12, subBytes + 2);
    put16(14, printBytes);
    std::memcpy(buf.data() + 16, sub.c_str(), subBytes);
    std::memcpy(buf.data() + 16 + subBytes + 2, Target.c_str(), printBytes);
    DWORD returned = 0;
    const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()), nullptr, 0,
                                      &returned, nullptr);
    ::CloseHandle(h);
    return ok != FALSE;
}

}  // namespace

TEST_F(ShellWork, FolderSizeFollowsLinksOnlyOutOfTheTree)
{
    testsupport::TempDir dir;
    const std::wstring root = dir.Path() + L"\\root";
    const std::wstring outside = dir.Path() + L"\\outside";
    ::CreateDirectoryW(root.c_str(), nullptr);
    ::CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
    ::CreateDirectoryW(outside.c_str(), nullptr);
    testsupport::WriteFilled(root + L"\\sub\\c.bin", 30);
    testsupport::WriteFilled(outside + L"\\o.bin", 7);
    if (!MakeJunction(root + L"\\back", root + L"\\sub") || !MakeJunction(root + L"\\out", outside))
        GTEST_SKIP() << "junctions cannot be made here (error " << ::GetLastError() << ")";
    WIN32_FIND_DATAW fd{};
    HANDLE h = ::FindFirstFileW((root + L"\\back").c_str(), &fd);
    const DWORD findError = ::GetLastError();
    if (h != INVALID_HANDLE_VALUE)
        ::FindClose(h);
    if (h == INVALID_HANDLE_VALUE || !IsReparsePointAttr(fd.dwFileAttributes))
        GTEST_SKIP() << "links are not reported as reparse points here (find error " << findError
                     << ", attributes " << std::hex << fd.dwFileAttributes << ")";

    EXPECT_TRUE(SamePath(ReparseTarget(root + L"\\back"), root + L"\\sub")) << ReparseTarget(root + L"\\back");
    EXPECT_EQ(ReparseTarget(root + L"\\sub"), L"");  // a plain folder

    struct {
        bool follow;
        std::uint64_t size;
        int files;
        int folders;
    } cases[] = {
        {false, 30, 1, 2},  // links skipped
        {true, 37, 2, 3},   // the link back into the tree still skipped
    };
    for (const auto& c : cases) {
        TShFolderSizeWorkItem item(root, c.follow, true);
        item.AddRef();
        item.RunWork();
        EXPECT_EQ(item.Size, c.size) << "follow " << c.follow;
        EXPECT_EQ(item.FileCount, c.files) << "follow " << c.follow;
        EXPECT_EQ(item.FolderCount, c.folders) << "follow " << c.follow;
    }
}

namespace {

// A viewer recording what reaches it; frees the bitmaps it takes over.
// The pool's items hold it until the pool lets them go, which a worker does
// after the item's result reached the test: it is not freed before every
// item has let it go.
class TViewer : public IThumbnailViewer, public IIconViewer {
public:
    TViewer() = default;
    TViewer(const TViewer&) = delete;
    TViewer& operator=(const TViewer&) = delete;
    ~TViewer() { EXPECT_TRUE(PumpUntil([this] { return refs.load() == 1; }, 30000)) << "an item still holds the viewer"; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    void STDMETHODCALLTYPE SetThumbnail(classlib::TBitmap* Bitmap, int ImageIndex, classlib::TObject* Item) override
    {
        thumbs.push_back({ImageIndex, Item, ::GetCurrentThreadId(), Bitmap != nullptr});
        delete Bitmap;
    }
    void STDMETHODCALLTYPE SetIconIndex(int IconIndex, std::uint8_t Kind, classlib::TObject* Item) override
    {
        icons.push_back({IconIndex, Kind, Item, ::GetCurrentThreadId()});
    }

    struct Thumb {
        int index;
        classlib::TObject* item;
        DWORD thread;
        bool hasBitmap;
    };
    struct Icon {
        int index;
        int kind;
        classlib::TObject* item;
        DWORD thread;
    };
    std::vector<Thumb> thumbs;
    std::vector<Icon> icons;
    std::atomic<ULONG> refs{1};
};

}  // namespace

TEST_F(ShellWork, ThumbnailReachesTheViewerUnlessCancelled)
{
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"pic.bmp");
    {
        classlib::TBitmap bmp;
        bmp.SetWidth(40);
        bmp.SetHeight(20);
        bmp.SaveToFile(file);
    }
    TPidl pidl = PathToPidl(nullptr, file);
    ASSERT_TRUE(pidl);
    TViewer viewer;
    classlib::TObject listItem;
    classlib::TObject list;

    ShellWorkPool()->AddWorkItem(new TThumbnailWorkItem(pidl.get(), true, &list, &listItem, 5, &viewer, 32, 32));
    ASSERT_TRUE(PumpUntil([&] { return !viewer.thumbs.empty(); }));
    EXPECT_EQ(viewer.thumbs[0].index, 5);
    EXPECT_EQ(viewer.thumbs[0].item, &listItem);
    EXPECT_EQ(viewer.thumbs[0].thread, ::GetCurrentThreadId());
    EXPECT_TRUE(PumpUntil([&] { return viewer.refs == 1; }));  // the item let the viewer go

    // The list item went away meanwhile: the item is cancelled and the viewer
    // never hears of it (the bitmap is freed with the item).
    auto* item = new TThumbnailWorkItem(pidl.get(), true, &list, &listItem, 6, &viewer, 32, 32);
    item->AddRef();
    item->RunWork();
    item->Terminate();
    item->WorkDone();
    EXPECT_EQ(item->Bitmap, nullptr);
    item->Release();
    EXPECT_EQ(viewer.thumbs.size(), 1u);
    EXPECT_EQ(viewer.refs, 1u);
}

TEST_F(ShellWork, IconItemsFindIconAndOverlayIndexes)
{
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"doc.txt");
    testsupport::WriteFilled(file, 3);
    TViewer viewer;
    classlib::TObject node;

    const int closedByPidl = GetPidlIconIndex(PathToPidl(nullptr, dir.Path()).get(), si_small, false);
    const int openByPath = GetFileIconIndex(dir.Path(), si_small, true);
    int overlay = -1;
    {
        TShFolderObject folder(nullptr);
        folder.SetObjectName(file);
        overlay = folder.GetOverlayIndex();
    }

    ShellWorkPool()->AddWorkItem(new TIconWorkItem(PathToPidl(nullptr, dir.Path()), nullptr, &node, &viewer, 0));
    auto* open = new TIconWorkItem(nullptr, nullptr, &node, &viewer, 2);
    open->Path = dir.Path();
    ShellWorkPool()->AddWorkItem(open);
    auto* ov = new TIconWorkItem(nullptr, nullptr, &node, &viewer, 1);
    ov->Path = file;
    ShellWorkPool()->AddWorkItem(ov);
    ASSERT_TRUE(PumpUntil([&] { return viewer.icons.size() >= 3; }));

    for (const auto& icon : viewer.icons) {
        EXPECT_EQ(icon.item, &node);
        EXPECT_EQ(icon.thread, ::GetCurrentThreadId());
        const int expected = icon.kind == 0 ? closedByPidl : icon.kind == 2 ? openByPath : overlay;
        EXPECT_EQ(icon.index, expected) << "kind " << icon.kind;
    }
    EXPECT_GE(closedByPidl, 0);

    // Cancelled: nothing reaches the viewer.
    auto* gone = new TIconWorkItem(PathToPidl(nullptr, file), nullptr, &node, &viewer, 0);
    gone->AddRef();
    gone->RunWork();
    gone->Terminate();
    gone->WorkDone();
    gone->Release();
    EXPECT_EQ(viewer.icons.size(), 3u);
}

// The icons and overlays of a folder's items bind the folder once for all
// the pool's threads, not once per item or per thread (each binding looks
// for the folder's desktop.ini, which lists the whole folder when it is
// absent), and find the same indexes as the lookups by the item's own item
// list.
TEST_F(ShellWork, IconItemsOfOneFolderBindItOnceForAllThreads)
{
    testsupport::TempDir dir;
    std::vector<std::wstring> names;
    for (int i = 0; i < 8; ++i) names.push_back(L"pic" + std::to_wstring(i) + (i % 2 ? L".jpg" : L".txt"));
    for (const std::wstring& name : names) testsupport::WriteFilled(dir.File(name), 3);
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"sub").c_str(), nullptr));
    names.push_back(L"sub");
    const TPidl folderPidl = PathToPidl(nullptr, dir.Path());
    ASSERT_TRUE(folderPidl);

    struct Expected {
        int icon, open, overlay;
    };
    std::vector<Expected> expected;
    for (const std::wstring& name : names) {
        const TPidl pidl = PathToPidl(nullptr, dir.File(name));
        ASSERT_TRUE(pidl) << name;
        TShFolderObject object(nullptr);
        object.SetAbsoluteIDList(pidl.get());
        expected.push_back({GetPidlIconIndex(pidl.get(), si_small, false),
                            GetPidlIconIndex(pidl.get(), si_small, true), object.GetOverlayIndex()});
    }

    std::mutex lock;
    std::map<DWORD, int> bindings;  // thread -> bindings of the folder
    TIconWorkItem::FolderBindHook = [&](LPCITEMIDLIST Folder) {
        if (!::ILIsEqual(Folder, folderPidl.get())) return;
        std::lock_guard<std::mutex> guard(lock);
        ++bindings[::GetCurrentThreadId()];
    };
    // Several workers at once, each lookup taking a while, as on a share:
    // every worker gets items of the folder.
    const int minThreads = ShellWorkPool()->GetMinThreads();
    ShellWorkPool()->SetMinThreads(4);
    std::set<DWORD> workers;
    TIconWorkItem::ShellIconHook = [&](LPCITEMIDLIST) {
        {
            std::lock_guard<std::mutex> guard(lock);
            workers.insert(::GetCurrentThreadId());
        }
        ::Sleep(20);
    };
    const classlib::TOnExit unhook([minThreads] {
        TIconWorkItem::FolderBindHook = nullptr;
        TIconWorkItem::ShellIconHook = nullptr;
        ShellWorkPool()->SetMinThreads(minThreads);
    });

    TViewer viewer;
    std::vector<classlib::TObject> items(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        for (std::uint8_t kind : {0, 1, 2})
            ShellWorkPool()->AddWorkItem(
                new TIconWorkItem(PathToPidl(nullptr, dir.File(names[i])), nullptr, &items[i], &viewer, kind));
    ASSERT_TRUE(PumpUntil([&] { return viewer.icons.size() >= 3 * names.size(); }));

    for (const auto& icon : viewer.icons) {
        const auto i = static_cast<std::size_t>(icon.item - items.data());
        ASSERT_LT(i, names.size());
        const Expected& e = expected[i];
        EXPECT_EQ(icon.index, icon.kind == 0 ? e.icon : icon.kind == 2 ? e.open : e.overlay)
            << testing::PrintToString(names[i]) << " kind " << int(icon.kind);
    }
    std::lock_guard<std::mutex> guard(lock);
    int total = 0;
    for (const auto& [thread, count] : bindings) total += count;
    EXPECT_GE(workers.size(), 2u) << "one worker looked up every icon";
    EXPECT_EQ(total, 1) << "the folder was bound by " << bindings.size() << " threads";
}


// A folder that cannot be bound (a share gone: each try waits for the
// network's time-out) is tried once for all the lookups of it queued
// meanwhile, which then answer at once; it is tried again once they are
// gone. A lookup waiting for another's bind of its folder stops waiting
// when it is cancelled.
TEST_F(ShellWork, IconItemsOfAFolderThatCannotBeBoundTryItOnce)
{
    testsupport::TempDir dir;
    testsupport::WriteFilled(dir.File(L"file.txt"), 3);
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"sub").c_str(), nullptr));
    // Items "in" a file: the file is their folder, and binding it fails.
    const TPidl file = PathToPidl(nullptr, dir.File(L"file.txt"));
    const TPidl sub = PathToPidl(nullptr, dir.File(L"sub"));
    ASSERT_TRUE(file && sub);
    const TPidl child = PidlGetLastItem(sub.get());
    auto itemInFile = [&] { return PidlCombine(file.get(), child.get()); };

    std::mutex lock;
    int binds = 0;
    HANDLE go = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
    TIconWorkItem::FolderBindHook = [&](LPCITEMIDLIST Folder) {
        if (!::ILIsEqual(Folder, file.get())) return;
        {
            std::lock_guard<std::mutex> guard(lock);
            ++binds;
        }
        ::Sleep(200);
        ::WaitForSingleObject(go, 5000);
    };
    const int minThreads = ShellWorkPool()->GetMinThreads();
    ShellWorkPool()->SetMinThreads(4);
    const classlib::TOnExit unhook([&] {
        ::SetEvent(go);
        ShellWorkPool()->CancelWorkItems(nullptr, nullptr);
        TIconWorkItem::FolderBindHook = nullptr;
        ShellWorkPool()->SetMinThreads(minThreads);
        ::CloseHandle(go);
    });
    auto bindCount = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return binds;
    };

    TViewer viewer;
    classlib::TObject tag;
    for (int i = 0; i < 6; ++i)
        ShellWorkPool()->AddWorkItem(new TIconWorkItem(itemInFile(), nullptr, &tag, &viewer, std::uint8_t(i % 2)));
    ASSERT_TRUE(PumpUntil([&] { return viewer.icons.size() >= 6; }, 10000));
    for (const auto& icon : viewer.icons) EXPECT_EQ(icon.index, -1);
    EXPECT_EQ(bindCount(), 1) << "the folder was tried again by the lookups queued with the first";
    // Once they are all gone, a new lookup tries again.
    ASSERT_TRUE(PumpUntil([&] { return ShellWorkPool()->QueueCount() == 0; }));
    PumpUntil([] { return false; }, 300);
    ShellWorkPool()->AddWorkItem(new TIconWorkItem(itemInFile(), nullptr, &tag, &viewer, 0));
    ASSERT_TRUE(PumpUntil([&] { return viewer.icons.size() >= 7; }, 10000));
    EXPECT_EQ(bindCount(), 2);

    // One lookup binds (held as a hung share), another waits for it and is
    // cancelled: it ends before the bind does.
    ::ResetEvent(go);
    struct TProbe : TIconWorkItem {
        using TIconWorkItem::TIconWorkItem;
        std::atomic<bool>* ended = nullptr;
        void RunWork() override
        {
            TIconWorkItem::RunWork();
            *ended = true;
        }
    };
    std::atomic<bool> firstEnded{false}, waiterEnded{false};
    classlib::TObject first, waiter;
    auto* binder = new TProbe(itemInFile(), nullptr, &first, &viewer, 0);
    binder->ended = &firstEnded;
    ShellWorkPool()->AddWorkItem(binder);
    ASSERT_TRUE(PumpUntil([&] { return bindCount() == 3; }));
    auto* waiting = new TProbe(itemInFile(), nullptr, &waiter, &viewer, 0);
    waiting->ended = &waiterEnded;
    ShellWorkPool()->AddWorkItem(waiting);
    PumpUntil([] { return false; }, 300);
    EXPECT_FALSE(waiterEnded.load()) << "the second lookup did not wait for the bind under way";
    ShellWorkPool()->CancelWorkItems(&waiter, nullptr);
    EXPECT_TRUE(PumpUntil([&] { return waiterEnded.load(); }, 2000)) << "a cancelled lookup went on waiting";
    EXPECT_FALSE(firstEnded.load());
    ::SetEvent(go);
    EXPECT_TRUE(PumpUntil([&] { return firstEnded.load(); }, 6000));
    EXPECT_EQ(bindCount(), 3);
}


// A plain folder's icons (closed and open) are the system's generic folder
// icons, found without the shell looking at the folder: its own lookup reads
// the folder's desktop.ini, and an absent name is looked up by listing the
// whole folder. Given the listed attributes, the lookup binds nothing
// either. A folder marked read-only or system (whose desktop.ini counts)
// and a file are still asked of the shell.
TEST_F(ShellWork, PlainFolderIconsDoNotLookIntoTheFolder)
{
    testsupport::TempDir dir;
    // given: the attributes the caller passes as its listing found them
    // (kUnknown: none; the lookup reads them from the folder's item list).
    constexpr DWORD kUnknown = INVALID_FILE_ATTRIBUTES;
    struct Case {
        const wchar_t* name;
        DWORD given;
        bool shellAsked;  // the shell's own lookup runs
    };
    const Case cases[] = {
        {L"plain", FILE_ATTRIBUTE_DIRECTORY, false},
        {L"plain", kUnknown, false},
        {L"custom", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, true},
        {L"custom", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM, true},
        {L"custom", kUnknown, true},
        {L"doc.txt", kUnknown, true},
    };
    ASSERT_TRUE(::CreateDirectoryW(dir.File(L"plain").c_str(), nullptr));
    const std::wstring custom = dir.File(L"custom");
    ASSERT_TRUE(::CreateDirectoryW(custom.c_str(), nullptr));
    testsupport::WriteFilled(custom + L"\\desktop.ini", 3);
    testsupport::WriteFilled(dir.File(L"doc.txt"), 3);
    // Marked on the disk too where the platform keeps the mark on a folder.
    const bool customMarked = ::SetFileAttributesW(custom.c_str(), FILE_ATTRIBUTE_SYSTEM) &&
                              (::GetFileAttributesW(custom.c_str()) & FILE_ATTRIBUTE_SYSTEM);
    const classlib::TOnExit unmark([&] { ::SetFileAttributesW(custom.c_str(), FILE_ATTRIBUTE_NORMAL); });

    std::mutex lock;
    std::vector<TPidl> asked;  // items whose icon the shell was asked for
    int bindings = 0;
    TIconWorkItem::ShellIconHook = [&](LPCITEMIDLIST Item) {
        std::lock_guard<std::mutex> guard(lock);
        asked.push_back(PidlClone(Item));
    };
    TIconWorkItem::FolderBindHook = [&](LPCITEMIDLIST) {
        std::lock_guard<std::mutex> guard(lock);
        ++bindings;
    };
    const classlib::TOnExit unhook([] {
        TIconWorkItem::ShellIconHook = nullptr;
        TIconWorkItem::FolderBindHook = nullptr;
    });

    // Outlives the pool's items (they hold it until the pool lets them go).
    TViewer viewer;
    classlib::TObject tag;
    for (const Case& c : cases) {
        if (std::wstring(c.name) == L"custom" && c.given == kUnknown && !customMarked) continue;
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)) + " given " + std::to_string(c.given));
        const std::wstring path = dir.File(c.name);
        const TPidl pidl = PathToPidl(nullptr, path);
        ASSERT_TRUE(pidl);
        const int closed = GetPidlIconIndex(pidl.get(), si_small, false);
        const int open = GetPidlIconIndex(pidl.get(), si_small, true);
        {
            std::lock_guard<std::mutex> guard(lock);
            asked.clear();
            bindings = 0;
        }
        const std::size_t first = viewer.icons.size();
        for (std::uint8_t kind : {0, 2}) {
            auto* item = new TIconWorkItem(PidlClone(pidl.get()), nullptr, &tag, &viewer, kind);
            item->FileAttributes = c.given;
            ShellWorkPool()->AddWorkItem(item);
        }
        ASSERT_TRUE(PumpUntil([&] { return viewer.icons.size() >= first + 2; }));
        for (std::size_t i = first; i < viewer.icons.size(); ++i)
            EXPECT_EQ(viewer.icons[i].index, viewer.icons[i].kind == 2 ? open : closed) << viewer.icons[i].kind;
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(asked.size(), c.shellAsked ? 2u : 0u);
        for (const TPidl& item : asked) EXPECT_TRUE(::ILIsEqual(item.get(), pidl.get()));
        if (c.given != kUnknown && !c.shellAsked) EXPECT_EQ(bindings, 0);
    }
}
