/*
 * Tests the icon helpers and small containers of the shell image-list unit. It covers icon-index
 * look-ups with their fallbacks, the system image list wrapper in shared and copied modes, the
 * framed bitmap from DrawIconBitmap, and MakeImageList32. It also covers the sorted TShPathList
 * with its add and remove events, and the TPidlHistory back-and-forward list. The ShellIcons
 * fixture holds a TShellScope, so the shell is started while each test runs. Tests that need real
 * folders create them in a TempDir; those that need only text set CheckExists false so made-up
 * drive paths are accepted.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <memory>
#include <string>
#include <vector>

#include "classlib/Bitmap.h"
#include "classlib/Exceptions.h"
#include "classlib/SysUtils.h"
#include "controls/shell/ShImageList.h"
#include "controls/shell/ShNamespace.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace shell;

class ShellIcons : public testing::Test {
protected:
    TShellScope scope_;
};

TEST_F(ShellIcons, ExtensionAndFileFallbacks)
{
    // The small .jpg index found here is the reference for the extension and missing-file cases
    // below.
    const int jpg = GetExtensionIconIndex(L".jpg", si_small, false);
    EXPECT_GE(jpg, 0);
    // With or without its dot the extension names the same file.
    EXPECT_EQ(GetExtensionIconIndex(L"jpg", si_small, false), jpg);
    // A missing file falls back to the icon of its extension.
    EXPECT_EQ(GetFileIconIndex(L"Q:\\x\\photo.jpg", si_small, false), jpg);

    // This folder index is the fallback expected for unreadable shares and missing folder paths.
    const int folder = GetIconIndexOfFolder(false);
    EXPECT_GE(folder, 0);
    // Asked once per process: the open flag does not change the cached icon.
    EXPECT_EQ(GetIconIndexOfFolder(true), folder);
    // A server share that cannot be read, and a missing folder path, give
    // the folder icon.
    EXPECT_EQ(GetFileIconIndex(L"\\\\nosuchserver\\share", si_small, false), folder);
    // The trailing backslash marks the missing path as a folder, so it gets the folder icon rather
    // than an extension icon.
    EXPECT_EQ(GetFileIconIndex(L"Q:\\no\\such\\folder\\", si_small, false), folder);

    testsupport::TempDir dir;
    // For an existing folder, the file, path and item-list look-ups all agree.
    EXPECT_EQ(GetFileIconIndex(dir.Path(), si_small, false), GetPathIconIndex(dir.Path(), si_small, false, false));
    TPidl pidl = PathToPidl(nullptr, dir.Path());
    ASSERT_TRUE(pidl);
    EXPECT_EQ(GetPidlIconIndex(pidl.get(), si_small, false), GetPathIconIndex(dir.Path(), si_small, false, false));
    // Unlike GetFileIconIndex, the path look-up has no fallback, so a missing file gives -1.
    EXPECT_EQ(GetPathIconIndex(L"Q:\\no\\such.file", si_small, false, false), -1);
}

TEST_F(ShellIcons, SystemImageListSharesOrCopies)
{
    // With SHGFI_SYSICONINDEX, SHGetFileInfoW returns the system image list handle as its result,
    // the small list when SHGFI_SMALLICON is given. The system drive root is used only as a path
    // that exists.
    SHFILEINFOW info{};
    auto systemSmall = reinterpret_cast<HIMAGELIST>(
        ::SHGetFileInfoW(SystemDriveRoot().c_str(), 0, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    auto systemLarge = reinterpret_cast<HIMAGELIST>(
        ::SHGetFileInfoW(SystemDriveRoot().c_str(), 0, &info, sizeof(info), SHGFI_SYSICONINDEX));
    ASSERT_TRUE(systemSmall);
    ASSERT_TRUE(systemLarge);
    int smallW = 0, smallH = 0, largeW = 0, largeH = 0;
    ::ImageList_GetIconSize(systemSmall, &smallW, &smallH);
    ::ImageList_GetIconSize(systemLarge, &largeW, &largeH);

    {
        // By default the wrapper shares the system's small list itself rather than a copy.
        TShSystemImageList list(nullptr);
        EXPECT_TRUE(list.GetShareImages());
        EXPECT_EQ(list.GetSize(), si_small);
        EXPECT_EQ(list.GetHandle(), systemSmall);
        EXPECT_EQ(list.GetWidth(), smallW);
        EXPECT_EQ(list.GetHeight(), smallH);
        // Changing the size swaps in the system's other handle.
        list.SetSize(si_large);
        EXPECT_EQ(list.GetHandle(), systemLarge);
        EXPECT_EQ(list.GetWidth(), largeW);
    }
    // A shared list leaves the system's handle alive.
    EXPECT_GT(::ImageList_GetImageCount(systemSmall), 0);

    // When not shared, the wrapper holds its own list of the same icon size and image count as the
    // system list.
    TShSystemImageList own(nullptr);
    own.SetShareImages(false);
    EXPECT_FALSE(own.GetShareImages());
    EXPECT_NE(own.GetHandle(), systemSmall);
    EXPECT_EQ(own.GetWidth(), smallW);
    EXPECT_EQ(own.GetCount(), ::ImageList_GetImageCount(systemSmall));
}

TEST_F(ShellIcons, DrawIconBitmapFramesAndCentres)
{
    TShSystemImageList images(nullptr);
    const int index = GetIconIndexOfFolder(false);
    // The bitmap is 40 high and 48 wide, with a white background and a red frame around the folder
    // icon.
    std::unique_ptr<classlib::TBitmap> framed(
        DrawIconBitmap(&images, 40, 48, classlib::clWhite, classlib::clRed, index));
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->GetWidth(), 48);
    EXPECT_EQ(framed->GetHeight(), 40);
    // The pixel format depends on the platform: 32-bit from Vista on, 24-bit before.
    EXPECT_EQ(framed->GetPixelFormat(), IsVistaOrLater ? classlib::pf32bit : classlib::pf24bit);
    EXPECT_TRUE(framed->GetTransparent());
    classlib::TCanvas* canvas = framed->GetCanvas();
    // The four corners and two edge midpoints must all be frame colour. The mask drops the top
    // byte, and 0x0000FF is red in COLORREF's blue-green-red order.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {47, 0}, {0, 39}, {47, 39}, {24, 0}, {0, 20}})
        EXPECT_EQ(canvas->GetPixel(x, y) & 0xFFFFFF, 0x0000FFu) << x << "," << y;
    // The icon sits in the centre: the 16 x 16 box from (16, 12) holds
    // drawn pixels, the area outside it between frame and box none.
    const classlib::TColor inside = canvas->GetPixel(1, 1);
    int drawn = 0;
    // The 16 x 16 box starts at ((48 - 16) / 2, (40 - 16) / 2) = (16, 12).
    for (int y = 12; y < 28; ++y)
        for (int x = 16; x < 32; ++x)
            if (canvas->GetPixel(x, y) != inside) ++drawn;
    // More than 20 of the 256 pixels must differ from the background, which leaves room for the
    // icon's transparent parts.
    EXPECT_GT(drawn, 20);
    // Columns 15 and 32 lie just outside the icon box, and rows 1 to 38 lie inside the frame, so
    // only background may appear there.
    for (int y = 1; y < 39; ++y) {
        EXPECT_EQ(canvas->GetPixel(15, y), inside) << y;
        EXPECT_EQ(canvas->GetPixel(32, y), inside) << y;
    }

    // With clNone for both colours, no frame is drawn, so the corner is not red.
    std::unique_ptr<classlib::TBitmap> plain(
        DrawIconBitmap(&images, 16, 16, classlib::clNone, classlib::clNone, index));
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->GetCanvas()->GetPixel(0, 0) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(ShellIcons, MakeImageList32DropsImages)
{
    // MakeImageList32 is tested only on systems that support 32-bit image lists.
    if (!IsVistaOrLater) GTEST_SKIP() << "only on Vista and later";
    classlib::TImageList list(nullptr, 20, 18);
    classlib::TBitmap bitmap;
    bitmap.SetSize(20, 18);
    list.Add(&bitmap, nullptr);
    ASSERT_EQ(list.GetCount(), 1);
    // The conversion clears the images but keeps the size, and later additions are stored at 32
    // bits per pixel.
    MakeImageList32(&list);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(list.GetWidth(), 20);
    EXPECT_EQ(list.GetHeight(), 18);
    IMAGEINFO info{};
    list.Add(&bitmap, nullptr);
    ASSERT_TRUE(::ImageList_GetImageInfo(list.GetHandle(), 0, &info));
    BITMAP bm{};
    ::GetObjectW(info.hbmImage, sizeof(bm), &bm);
    EXPECT_EQ(bm.bmBitsPixel, 32);
    // A null list is accepted and ignored.
    MakeImageList32(nullptr);  // nothing to do
}

// ---------------------------------------------------------------------------

TEST_F(ShellIcons, PathListNormalisesAndRefusesDuplicates)
{
    testsupport::TempDir dir;
    const std::wstring sub = dir.File(L"Photos");
    ASSERT_TRUE(::CreateDirectoryW(sub.c_str(), nullptr));
    const std::wstring drive = classlib::ExtractFileDrive(dir.Path());

    TShPathList list;
    std::vector<std::pair<std::wstring, int>> added, removed;
    // FromFunction takes a plain function and a context pointer; the lambda captures nothing and
    // gets the vector back through that pointer.
    list.OnPathAdded = classlib::TEvent<void(const std::wstring&, int)>::FromFunction(
        [](void* c, const std::wstring& p, int i) { static_cast<decltype(added)*>(c)->emplace_back(p, i); }, &added);
    list.OnPathRemoved = classlib::TEvent<void(const std::wstring&, int)>::FromFunction(
        [](void* c, const std::wstring& p, int i) { static_cast<decltype(removed)*>(c)->emplace_back(p, i); },
        &removed);

    // The list stores the path without its trailing backslash, while the event receives the text
    // exactly as passed.
    const int first = list.Add(sub + L"\\");
    ASSERT_GE(first, 0);
    EXPECT_EQ(list.GetStrings(first), sub);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].first, sub + L"\\");  // as passed in
    EXPECT_EQ(added[0].second, first);

    // A bare drive is stored as its root with a backslash.
    const int root = list.Add(drive);
    ASSERT_GE(root, 0);
    EXPECT_EQ(list.GetStrings(root), drive + L"\\");
    // A case-only duplicate is refused with -1, as is a missing folder while CheckExists is on;
    // neither raises an add event.
    EXPECT_EQ(list.Add(classlib::WideUpperCase(sub)), -1);
    EXPECT_EQ(list.Add(dir.File(L"missing")), -1);
    EXPECT_EQ(list.GetCount(), 2);
    EXPECT_EQ(added.size(), 2u);
    // Sorted: the drive root comes first.
    EXPECT_EQ(list.GetStrings(0), drive + L"\\");
    EXPECT_FALSE(list.ContainsNetworkPath);

    // Deleting raises OnPathRemoved with the stored text and its index.
    list.Delete(0);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].first, drive + L"\\");
    EXPECT_EQ(removed[0].second, 0);

    TShPathList loose;
    loose.CheckExists = false;
    // With CheckExists off, paths that do not exist are accepted; ContainsNetworkPath turns on
    // once a UNC path is added.
    EXPECT_GE(loose.Add(L"Q:\\nowhere\\"), 0);
    EXPECT_FALSE(loose.ContainsNetworkPath);
    EXPECT_GE(loose.Add(L"\\\\server\\share\\dir"), 0);
    EXPECT_TRUE(loose.ContainsNetworkPath);
    // IndexOf ignores case and a missing trailing backslash.
    EXPECT_EQ(loose.IndexOf(L"q:\\NOWHERE"), 0);

    classlib::TStringList source;
    source.Add(sub);
    source.Add(dir.File(L"missing"));
    source.Add(sub + L"\\");
    // Of the three source lines, only one survives: the missing folder is refused, and the
    // backslashed copy is a duplicate.
    TShPathList fromList(&source);
    EXPECT_EQ(fromList.GetCount(), 1);
    TShPathList fromPath(sub);
    EXPECT_EQ(fromPath.GetCount(), 1);
    // Assign (through AddObject) keeps the same rules and announces each path.
    TShPathList assigned;
    int announced = 0;
    assigned.OnPathAdded = classlib::TEvent<void(const std::wstring&, int)>::FromFunction(
        [](void* c, const std::wstring&, int) { ++*static_cast<int*>(c); }, &announced);
    assigned.Assign(&source);
    ASSERT_EQ(assigned.GetCount(), 1);
    EXPECT_EQ(assigned.GetStrings(0), sub);
    EXPECT_EQ(announced, 1);
}

// The list is sorted: a put or an insert is refused before any path is
// announced as gone or come, and the list keeps what it held.
TEST_F(ShellIcons, SortedPathListRefusesPutAndInsertBeforeAnnouncing)
{
    // Two paths are added before the events are attached, so only a refused change could be
    // counted.
    TShPathList list;
    list.CheckExists = false;
    list.Add(L"Q:\\alpha");
    list.Add(L"Q:\\beta");
    int announced = 0;
    const auto count = classlib::TEvent<void(const std::wstring&, int)>::FromFunction(
        [](void* c, const std::wstring&, int) { ++*static_cast<int*>(c); }, &announced);
    list.OnPathAdded = count;
    list.OnPathRemoved = count;

    // Each call throws before any event fires, so announced stays 0 and both paths keep their
    // places.
    EXPECT_THROW(list.SetStrings(0, L"Q:\\gamma"), classlib::EStringListError);
    EXPECT_THROW(list.Insert(0, L"Q:\\gamma"), classlib::EStringListError);
    EXPECT_THROW(list.InsertObject(2, L"Q:\\gamma", nullptr), classlib::EStringListError);
    EXPECT_EQ(announced, 0);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetStrings(0), L"Q:\\alpha");
    EXPECT_EQ(list.GetStrings(1), L"Q:\\beta");
}

// ---------------------------------------------------------------------------

TEST_F(ShellIcons, HistoryPushBackForward)
{
    testsupport::TempDir dir;
    std::vector<std::wstring> folders;
    for (const wchar_t* name : {L"A", L"B", L"C", L"D"}) {
        folders.push_back(dir.File(name));
        ASSERT_TRUE(::CreateDirectoryW(folders.back().c_str(), nullptr));
    }
    auto pidlOf = [&](int i) { return PathToPidl(nullptr, folders[size_t(i)]); };
    auto pathAt = [](const TPidlHistory& h) { return PidlToPath(h.Current()); };

    TPidlHistory history;
    EXPECT_EQ(history.Current(), nullptr);
    // A null item is ignored, so the history stays empty.
    history.Push(nullptr);
    EXPECT_EQ(history.GetCount(), 0);
    history.Push(pidlOf(0));
    history.Push(pidlOf(1));
    history.Push(pidlOf(2));
    EXPECT_EQ(history.GetCount(), 3);
    EXPECT_EQ(history.Position, 2);
    // Pushing the item that is already current adds no entry.
    history.Push(pidlOf(2));  // already current
    EXPECT_EQ(history.GetCount(), 3);

    // Back returns the history itself so calls can be chained; going back past the first entry
    // stops at position 0.
    EXPECT_EQ(&history.Back(5), &history);
    EXPECT_EQ(history.Position, 0);
    EXPECT_EQ(pathAt(history), folders[0]);
    // Going forward past the newest entry stops at the last index, 2.
    history.Forward(9);
    EXPECT_EQ(history.Position, 2);
    history.Back(1).Back(1);
    EXPECT_EQ(history.Position, 0);
    // Pushing from the first entry drops the two newer ones first.
    history.Push(pidlOf(3));
    // Pushing from position 0 drops entries 1 and 2, keeps entry 0 and appends D, which gives two
    // entries.
    ASSERT_EQ(history.GetCount(), 2);
    EXPECT_EQ(history.Position, 1);
    EXPECT_EQ(pathAt(history), folders[3]);
    history.Back(1);
    EXPECT_EQ(pathAt(history), folders[0]);
    history.Forward(1);
    EXPECT_EQ(pathAt(history), folders[3]);
}

}  // namespace
