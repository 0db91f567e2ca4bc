// The processing object's undo and redo lists and its attachments.
#include <gtest/gtest.h>

#include "classlib/Icon.h"

#include <memory>

#include "classlib/Bitmap.h"
#include "classlib/ExtCtrls.h"
#include "classlib/Picture.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/proc/ImgProc.h"
#include "tests/imaging/proc/ImgProcFakeView.h"
#include "tests/imaging/proc/ImgProcTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace imaging;
using namespace proctest;
using procfake::TFakeView;

namespace {

// Both fixtures add nothing to ProcFixture; they only group the tests.
class ImgProcUndo : public ProcFixture {};
class ImgProcAttach : public ProcFixture {};

// Builds a pixel whose three channels are all v.
TPxRGB Grey(uint8_t v) { return TPxRGB{v, v, v}; }

}  // namespace

// With the default limit of 1, only the state before the second Negative (0xEF) survives.
// Undo(false) applies it without making a redo step.
TEST_F(ImgProcUndo, LimitOneKeepsStateBeforeLastOperation)
{
    TFakeView owner;
    TPxBitmap image(4, 4, px24RGB);
    image.Fill(0x00101010);
    TImgProc proc(&owner);
    EXPECT_TRUE(proc.AutoUndo);
    EXPECT_EQ(proc.GetUndoLimit(), 1);
    proc.AttachBitmap(&image);
    proc.Negative();  // 0x10 -> 0xEF
    proc.Negative();  // back to 0x10
    ASSERT_EQ(proc.GetUndoCount(), 1);
    proc.Undo(false);
    EXPECT_EQ(image.GetPixelRGB(2, 2), Grey(0xEF));
    EXPECT_EQ(proc.GetUndoCount(), 1);  // applying never removes
}

// The Negative still counts one finish event, but neither it nor the explicit SaveUndo records an
// entry, a caption or a save event.
TEST_F(ImgProcUndo, LimitZeroStoresNothingAndFiresNothing)
{
    TFakeView owner;
    TPxBitmap image(4, 4, px24RGB);
    TImgProc proc(&owner);
    TEvents ev;
    ev.Hook(proc);
    proc.AttachBitmap(&image);
    proc.SetUndoLimit(0);
    proc.Negative();
    proc.SaveUndo(pxuSelection);
    EXPECT_EQ(proc.GetUndoCount(), 0);
    EXPECT_EQ(proc.GetUndoCaptions()->GetCount(), 0);
    EXPECT_TRUE(ev.saves.empty());
    EXPECT_EQ(ev.finish, 1);
}

// UndoAt(0, true) restores 0x20 and keeps the undone state as a redo step. RedoAt leaves that step
// in the redo list and adds an undo entry. After two more Negatives the list, newest first, holds
// 0x20, 0xDF and 0x20. Indices 5 and -1 for undo and 3 for redo are out of range and change
// nothing.
TEST_F(ImgProcUndo, UndoWithRedoThenRedoRoundTrip)
{
    TPxBitmap image(3, 3, px24RGB);
    image.Fill(0x00202020);
    auto proc = TImgProc::CreateForBitmap(&image);
    proc->SetUndoLimit(3);
    proc->AutoUndo = true;
    proc->Negative();  // 0xDF
    proc->UndoAt(0, true);
    EXPECT_EQ(image.GetPixelRGB(1, 1), Grey(0x20));
    EXPECT_EQ(proc->GetRedoCount(), 1);
    EXPECT_EQ(proc->RedoSourceAt(0), pxuImage);
    proc->RedoAt(0);
    EXPECT_EQ(image.GetPixelRGB(1, 1), Grey(0xDF));
    EXPECT_EQ(proc->GetUndoCount(), 1);
    EXPECT_EQ(proc->GetRedoCount(), 1);

    proc->Negative();
    proc->Negative();
    ASSERT_EQ(proc->GetUndoCount(), 3);
    const TPxRGB before = image.GetPixelRGB(0, 0);
    proc->UndoAt(5, false);
    proc->UndoAt(-1, false);
    proc->RedoAt(3);
    EXPECT_EQ(image.GetPixelRGB(0, 0), before);
    EXPECT_EQ(proc->GetUndoCount(), 3);

    // Index 2 is the oldest: the state before the first Negative.
    proc->UndoAt(2, false);
    EXPECT_EQ(image.GetPixelRGB(0, 0), Grey(0x20));
    proc->DiscardUndoAt(0);
    EXPECT_EQ(proc->GetUndoCount(), 2);
    EXPECT_EQ(proc->GetUndoCaptions()->GetCount(), 2);
    EXPECT_EQ(proc->UndoSourceAt(0), pxuImage);
    // Index 2 is past the two remaining entries, so the source reads as unknown.
    EXPECT_EQ(proc->UndoSourceAt(2), pxuUnknown);
    proc->DiscardLastRedo();
    EXPECT_EQ(proc->GetRedoCount(), 0);
}

// The image stays in memory (pxMemory, a threshold of 2^40 bytes), so every file counted in the
// folder belongs to an undo entry.
TEST_F(ImgProcUndo, ImageEntriesLiveInTemporaryFiles)
{
    testsupport::TempDir dir;
    TempFolderScope folder(dir.Path());
    TPxBitmap image(64, 64, px24RGB);
    image.SetLocation(pxMemory);
    image.FileThreshold = int64_t{1} << 40;
    FillPattern(image);
    // The folder starts empty, so the counts below come only from the undo entries.
    ASSERT_EQ(CountFiles(dir.Path()), 0);
    {
        auto proc = TImgProc::CreateForBitmap(&image);
        proc->SetUndoLimit(2);
        proc->SaveUndo(pxuImage);
        EXPECT_EQ(CountFiles(dir.Path()), 1);
        proc->SaveUndo(pxuImage);
        proc->SaveUndo(pxuImage);  // the oldest is pushed out with its file
        EXPECT_EQ(proc->GetUndoCount(), 2);
        EXPECT_EQ(CountFiles(dir.Path()), 2);
        image.Fill(0);
        proc->Undo(false);
        // The newest entry, taken from the pattern, brings the pattern back over the zero fill.
        EXPECT_EQ(image.GetPixelRGB(9, 5), Pattern(9, 5));
        proc->ClearAllUndo();
        EXPECT_EQ(CountFiles(dir.Path()), 0);
        proc->SaveUndo(pxuImage);
    }
    // The entry saved just before the scope closed had its file removed when the object was
    // destroyed.
    EXPECT_EQ(CountFiles(dir.Path()), 0);  // freed with the object
}

// A 1x5 image gets no entries, yet a save event fires for each of the three kinds.
TEST_F(ImgProcUndo, TooSmallImageGivesNoEntryButOnSaveUndo)
{
    TPxBitmap image(1, 5, px24RGB);
    auto proc = TImgProc::CreateForBitmap(&image);
    TEvents ev;
    ev.Hook(*proc);
    proc->SaveUndo(pxuImage);
    proc->SaveUndo(pxuSelection);  // no view
    proc->SaveUndo(pxuLayer);
    EXPECT_EQ(proc->GetUndoCount(), 0);
    ASSERT_EQ(ev.saves.size(), 3u);
    EXPECT_EQ(ev.saves[1], pxuSelection);
    proc->SaveUndoCaptioned(L"x", pxuImage);  // skipped before SaveUndo
    // The event count stays at 3, so the captioned call returns before it reaches SaveUndo.
    EXPECT_EQ(ev.saves.size(), 3u);
}

// The layers hold 0x00, 0x11 and 0x22; the entry is taken while layer 2 is current.
TEST_F(ImgProcUndo, ImageEntryRestoresTheLayerItWasTakenFrom)
{
    TFakeView view;
    view.layers[0].Image->Fill(0x00000000);
    view.AddLayer(8, 6, 0x00111111);
    view.AddLayer(8, 6, 0x00222222);
    TImgProc proc(nullptr);
    proc.SetUndoLimit(5);
    proc.SetAttachedImg(&view);
    view.SetCurrent(2);
    proc.SaveUndo(pxuImage);  // layer 2 as it is now

    view.layers[2].Image->Fill(0x00999999);
    view.SetCurrent(0);
    // Current is now layer 0, yet the entry is written back to layer 2, where it was taken; layer
    // 0 keeps 0x00.
    proc.Undo(false);
    EXPECT_EQ(view.layers[2].Image->GetPixelRGB(1, 1), Grey(0x22));
    EXPECT_EQ(view.layers[0].Image->GetPixelRGB(1, 1), Grey(0x00));

    // Only one layer left: layer 0 receives it.
    view.layers.resize(1);
    view.SetCurrent(0);
    // The entry is still there, since applying never removes it.
    proc.Undo(false);
    EXPECT_EQ(view.layers[0].Image->GetPixelRGB(1, 1), Grey(0x22));
}

// The older entry (index 1) is pxuLayer and the newer (index 0) is pxuFullLayer, both taken while
// layer 1 (image 0x44) was current.
TEST_F(ImgProcUndo, LayerEntriesRestoreByIdentifier)
{
    TFakeView view;
    view.AddLayer(8, 6, 0x00444444);
    view.layers[0].State = 10;
    view.layers[1].State = 11;
    TImgProc proc(nullptr);
    proc.SetUndoLimit(5);
    proc.SetAttachedImg(&view);
    view.SetCurrent(1);
    proc.SaveUndo(pxuLayer);
    proc.SaveUndo(pxuFullLayer);

    view.layers[0].State = 20;
    view.layers[1].State = 21;
    view.layers[1].Image->Fill(0);
    view.AddLayer(8, 6, 0).State = 22;  // added after the entries
    // The layers in another order: records are matched by identifier.
    std::swap(view.layers[0], view.layers[1]);

    // After the swap, layers[1] is the first layer and gets back 10, layers[0] gets 11, and the
    // new layer has no record, so it keeps 22.
    proc.UndoAt(1, false);  // pxuLayer: states only
    EXPECT_EQ(view.layers[1].State, 10);
    EXPECT_EQ(view.layers[0].State, 11);
    EXPECT_EQ(view.layers[2].State, 22);
    EXPECT_EQ(view.layers[0].Image->GetPixelRGB(0, 0), Grey(0));

    // Current is still index 1, but the image goes to layers[0], the layer the entry was taken
    // from, found by its identifier.
    proc.UndoAt(0, false);  // pxuFullLayer: the current layer's image too
    EXPECT_EQ(view.layers[0].Image->GetPixelRGB(0, 0), Grey(0x44));
    EXPECT_EQ(view.layers[2].State, 22);

    // A layer that went has its record skipped.
    view.layers.erase(view.layers.begin());
    view.SetCurrent(0);
    view.layers[0].State = 30;
    const int loads = view.layerLoads;
    // Of the two records only the surviving layer's is applied, so layerLoads rises by exactly
    // one.
    proc.UndoAt(1, false);
    EXPECT_EQ(view.layers[0].State, 10);
    EXPECT_EQ(view.layerLoads, loads + 1);
}

// Entries, newest first: objects and layers at 0, objects at 1, selection at 2. The vector view is
// saved with coding -1.
TEST_F(ImgProcUndo, StreamKindsRoundTripThroughTheView)
{
    TFakeView view(true);  // vector view
    TImgProc proc(nullptr);
    proc.SetUndoLimit(5);
    proc.SetAttachedImg(&view);
    view.selectionState = 1;
    view.objectsState = 2;
    view.layers[0].State = 3;
    proc.SaveUndo(pxuSelection);
    proc.SaveUndo(pxuObject);
    proc.SaveUndo(pxuObjectsAndLayers);
    EXPECT_EQ(view.lastCoding, -1);
    ASSERT_EQ(proc.GetUndoCount(), 3);
    view.selectionState = 0;
    view.objectsState = 0;
    view.layers[0].State = 0;
    proc.UndoAt(2, false);
    EXPECT_EQ(view.selectionState, 1);
    // The selection is restored with mode 1.
    EXPECT_EQ(view.lastSelectionMode, 1);
    proc.UndoAt(1, false);
    EXPECT_EQ(view.objectsState, 2);
    view.objectsState = 0;
    proc.UndoAt(0, false);
    EXPECT_EQ(view.objectsState, 2);
    EXPECT_EQ(view.layers[0].State, 3);

    TFakeView plain;  // an image view without objects: the layers file, raw
    proc.SetAttachedImg(&plain);
    proc.SaveUndo(pxuObject);  // not a vector view: no entry
    EXPECT_EQ(proc.GetUndoCount(), 3);
    // For a view without objects the layers are saved with coding -2, and the undo reads them back
    // through LayersLoadFromStream once.
    proc.SaveUndo(pxuObjectsAndLayers);
    EXPECT_EQ(plain.lastCoding, -2);
    proc.Undo(false);
    EXPECT_EQ(plain.layersFileLoads, 1);
}

// An undo whose restore fails, refused or raising, takes its redo step back
// and leaves the redo steps there were, also when the list is at its limit.
TEST_F(ImgProcUndo, FailedRestoreLeavesTheRedoStepsThereWere)
{
    // Every limit and failure mode is tried: limit 1 or 3, refused or raising.
    for (int limit : {1, 3}) {
        for (int failure : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "limit " << limit << (failure == 1 ? ", refused" : ", raising"));
            TFakeView view(true);
            TImgProc proc(nullptr);
            proc.SetUndoLimit(limit);
            proc.SetAttachedImg(&view);
            view.objectsState = 1;
            proc.SaveUndo(pxuObject);
            // The redo list filled up: states 10, 11, ... undone in turn.
            for (int k = 0; k < limit; ++k) {
                view.objectsState = 10 + k;
                // Each UndoAt(0, true) restores state 1 and keeps 10 + k as a redo step, newest
                // first.
                proc.UndoAt(0, true);
                ASSERT_EQ(view.objectsState, 1);
            }
            ASSERT_EQ(proc.GetRedoCount(), limit);

            // At the limit, the redo step this undo would push would push out the oldest one; the
            // checks show that nothing is lost.
            view.objectLoadFailure = failure;
            view.objectsState = 5;
            if (failure == 2)
                EXPECT_THROW(proc.UndoAt(0, true), classlib::EReadError);
            else
                proc.UndoAt(0, true);
            EXPECT_EQ(view.objectsState, 5);
            ASSERT_EQ(proc.GetRedoCount(), limit);
            EXPECT_EQ(proc.GetRedoCaptions()->GetCount(), limit);
            EXPECT_EQ(proc.GetUndoCount(), 1);
            view.objectLoadFailure = 0;
            // Redo index 0 is the newest: with limit 3 the states come back as 12, 11 and 10.
            for (int i = 0; i < limit; ++i) {
                proc.RedoAt(i);
                EXPECT_EQ(view.objectsState, 10 + limit - 1 - i) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Attachment

TEST_F(ImgProcAttach, ViewRegistrationFollowsAndEndsWithTheView)
{
    auto view = std::make_unique<TFakeView>();
    view->background = 0x00123456;
    TImgProc proc(nullptr);
    proc.SetAttachedImg(view.get());
    // Attaching the same view a second time adds no second registration.
    proc.SetAttachedImg(view.get());
    EXPECT_EQ(view->RegistrationCount(), 1);
    EXPECT_EQ(proc.GetBitmap(), view->GetPxBitmap());
    EXPECT_FALSE(proc.GetOwnsBitmap());
    EXPECT_EQ(proc.GetBackground(), 0x00123456);
    proc.SetBackground(0x00FF0000);
    EXPECT_EQ(view->background, 0x00FF0000);

    // A new current layer: the next operation works on it.
    view->AddLayer(8, 6, 0);
    view->SetCurrent(1);
    // Layer 1 was filled with 0, so the inversion gives 255 there while layer 0 stays 0.
    proc.Negative();
    EXPECT_EQ(view->layers[1].Image->GetPixelRGB(0, 0), Grey(255));
    EXPECT_EQ(view->layers[0].Image->GetPixelRGB(0, 0), Grey(0));

    // The view goes: the object falls back to an own empty image.
    view.reset();
    EXPECT_EQ(proc.GetAttachedImg(), nullptr);
    ASSERT_NE(proc.GetBitmap(), nullptr);
    EXPECT_TRUE(proc.GetOwnsBitmap());
    EXPECT_EQ(proc.GetBitmap()->GetWidth(), 0);
    // The operation runs on the empty own image without touching the freed view.
    proc.Negative();

    // Detaching removes the registration.
    TFakeView other;
    proc.SetAttachedImg(&other);
    EXPECT_EQ(other.RegistrationCount(), 1);
    TPxBitmap mine(2, 2, px8g);
    proc.AttachBitmap(&mine);
    EXPECT_EQ(other.RegistrationCount(), 0);
    EXPECT_EQ(proc.GetBitmap(), &mine);
    // With nullptr the object is left with no image at all.
    proc.AttachBitmap(nullptr);
    EXPECT_EQ(proc.GetBitmap(), nullptr);
}

TEST_F(ImgProcAttach, AlbumRoadResampleThenRotateKeepsOneFileUndo)
{
    testsupport::TempDir dir;
    TempFolderScope folder(dir.Path());
    TFakeView view;
    view.layers[0].Image = std::make_unique<TPxBitmap>(40, 30, px24RGB);
    TPxBitmap* image = view.GetPxBitmap();
    image->SetLocation(pxMemory);
    image->FileThreshold = int64_t{1} << 40;
    FillPattern(*image);
    // The view is the component owner and frees the object.
    TImgProc* proc = new TImgProc(&view);  // owned by the view
    proc->SetAttachedImg(&view);
    TEvents ev;
    ev.Hook(*proc);

    // 40x30 becomes 20x15 and then 15x20 after the turn. The resampled pixel (19, 0), top right,
    // ends up at (0, 0).
    proc->Resample(20, 15, rfFastLinear);
    ASSERT_EQ(image->GetWidth(), 20);
    ASSERT_EQ(image->GetHeight(), 15);
    TPxBitmap resampled;
    resampled.Assign(image);
    proc->Rotate(90, false, 0, -1);
    EXPECT_EQ(image->GetWidth(), 15);
    EXPECT_EQ(image->GetHeight(), 20);
    EXPECT_EQ(image->GetPixelRGB(0, 0), resampled.GetPixelRGB(19, 0));
    EXPECT_EQ(ev.finish, 3);

    // With the limit of 1, only the entry taken before the rotation remains, with one file, and
    // undoing it gives back the resampled image exactly.
    ASSERT_EQ(proc->GetUndoCount(), 1);
    EXPECT_EQ(proc->GetUndoCaptions()->GetStrings(0), L"Rotate 90");
    EXPECT_EQ(CountFiles(dir.Path()), 1);
    proc->Undo(false);
    EXPECT_TRUE(PxCompareBitmaps(image, &resampled));
}

TEST_F(ImgProcAttach, TImagePictureIsWorkedAndForgottenWhenFreed)
{
    auto timage = std::make_unique<classlib::TImage>(nullptr);
    classlib::TBitmap* vcl = timage->GetPicture()->GetBitmap();
    vcl->SetPixelFormat(classlib::pf24bit);
    vcl->SetSize(4, 3);
    // The 24-bit 4x3 bitmap has 12 bytes per row, holding 10y + i.
    for (int y = 0; y < 3; ++y) {
        auto* row = static_cast<uint8_t*>(vcl->GetScanLine(y));
        for (int i = 0; i < 12; ++i)
            row[i] = uint8_t(10 * y + i);
    }
    TImgProc proc(nullptr);
    proc.SetAttachedTImage(timage.get());
    EXPECT_EQ(proc.GetAttachedTImage(), timage.get());
    EXPECT_EQ(proc.GetWrappedVclBitmap(), vcl);
    proc.Negative();
    for (int y = 0; y < 3; ++y) {
        auto* row = static_cast<uint8_t*>(timage->GetPicture()->GetBitmap()->GetScanLine(y));
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(row[i], uint8_t(255 - (10 * y + i))) << y << "," << i;
    }
    EXPECT_TRUE(timage->GetPicture()->GetBitmap()->GetModified());

    // Freeing the TImage clears both references, and the object falls back to an empty own image.
    timage.reset();
    EXPECT_EQ(proc.GetAttachedTImage(), nullptr);
    EXPECT_EQ(proc.GetWrappedVclBitmap(), nullptr);
    ASSERT_NE(proc.GetBitmap(), nullptr);
    EXPECT_EQ(proc.GetBitmap()->GetWidth(), 0);
    TEvents ev;
    ev.Hook(proc);
    proc.Negative();  // works on the empty own image, touches nothing freed
    proc.Clear();
    EXPECT_EQ(proc.GetBitmap()->GetWidth(), 0);
}

TEST_F(ImgProcAttach, TImagePictureGivenAnotherGraphicIsLeftAlone)
{
    classlib::TImage timage(nullptr);
    classlib::TBitmap* vcl = timage.GetPicture()->GetBitmap();
    vcl->SetPixelFormat(classlib::pf24bit);
    vcl->SetSize(4, 3);
    TImgProc proc(nullptr);
    proc.SetAttachedTImage(&timage);
    ASSERT_EQ(proc.GetWrappedVclBitmap(), vcl);

    // The picture now holds an icon (the bitmap wrapped so far is freed):
    // operations neither touch the freed bitmap nor replace the icon.
    classlib::TIcon icon;
    icon.SetHandle(::LoadIconW(nullptr, IDI_APPLICATION));
    // Setting the icon frees the bitmap that was wrapped.
    timage.GetPicture()->SetGraphic(&icon);
    proc.Negative();
    proc.Clear();
    EXPECT_EQ(proc.GetWrappedVclBitmap(), nullptr);
    EXPECT_NE(dynamic_cast<classlib::TIcon*>(timage.GetPicture()->GetGraphic()), nullptr);

    // Clearing the property while a view is attached leaves the view's image.
    TFakeView view;
    proc.SetAttachedImg(&view);
    // Clearing the TImage property leaves the image of the view that is attached.
    proc.SetAttachedTImage(nullptr);
    EXPECT_EQ(proc.GetBitmap(), view.GetPxBitmap());
    EXPECT_EQ(view.GetPxBitmap()->GetWidth(), 8);
}

TEST_F(ImgProcAttach, VclBitmapNeverTurnsABorrowedImageIntoAWrapper)
{
    TPxBitmap mine(3, 3, px8g);
    mine.Fill(7);
    classlib::TBitmap vcl;
    vcl.SetPixelFormat(classlib::pf24bit);
    vcl.SetSize(2, 2);
    auto proc = TImgProc::CreateForBitmap(&mine);
    // The borrowed image is not reused: the object makes its own 2-pixel-wide image and mine keeps
    // its size and value 7.
    proc->AttachVclBitmap(&vcl);
    EXPECT_NE(proc->GetBitmap(), &mine);
    EXPECT_TRUE(proc->GetOwnsBitmap());
    EXPECT_EQ(proc->GetBitmap()->GetWidth(), 2);
    EXPECT_EQ(mine.GetWidth(), 3);
    EXPECT_EQ(mine.GetPixelGray8(1, 1), 7);
    // A size change made to the TBitmap from outside is seen by the next operation.
    vcl.SetSize(5, 4);
    proc->Clear();
    // The wrapped image is checked against the TBitmap's size when the next operation runs.
    EXPECT_EQ(proc->GetBitmap()->GetWidth(), 5);
    EXPECT_EQ(proc->GetBitmap()->GetHeight(), 4);
}

TEST_F(ImgProcAttach, SizeChangingOperationsReachTheWrappedTBitmap)
{
    classlib::TBitmap vcl;
    vcl.SetPixelFormat(classlib::pf24bit);
    vcl.SetSize(4, 3);
    TImgProc proc(nullptr);
    proc.AttachVclBitmap(&vcl);
    // Traced sizes: 4x3, then 8x6, 6x8 after the turn, 4x2 after the crop, and 5x5 after the
    // resize; each step is written back into vcl.
    proc.Resample(8, 6, rfFastLinear);
    EXPECT_EQ(vcl.GetWidth(), 8);
    EXPECT_EQ(vcl.GetHeight(), 6);
    proc.Rotate(90, false, 0, -1);
    EXPECT_EQ(vcl.GetWidth(), 6);
    EXPECT_EQ(vcl.GetHeight(), 8);
    proc.Crop(1, 1, 4, 2);
    EXPECT_EQ(vcl.GetWidth(), 4);
    EXPECT_EQ(vcl.GetHeight(), 2);
    proc.ImageResize(5, 5, 0, 0, 255);
    EXPECT_EQ(vcl.GetWidth(), 5);
    EXPECT_EQ(vcl.GetHeight(), 5);
    EXPECT_EQ(proc.GetBitmap()->GetWidth(), 5);
}

TEST_F(ImgProcAttach, ViewOfferingOnlyATBitmapIsWrappedAndFollowed)
{
    classlib::TBitmap first, second;
    first.SetPixelFormat(classlib::pf24bit);
    first.SetSize(3, 2);
    second.SetPixelFormat(classlib::pf24bit);
    second.SetSize(5, 4);
    TFakeView view;
    view.vcl = &first;
    TImgProc proc(nullptr);
    proc.SetAttachedImg(&view);
    // The view offers only a TBitmap, so the object wraps it in an image it owns.
    EXPECT_TRUE(proc.GetOwnsBitmap());
    EXPECT_EQ(proc.GetWrappedVclBitmap(), &first);
    EXPECT_EQ(proc.GetBitmap()->GetWidth(), 3);

    view.vcl = &second;
    // The change event makes the object wrap the new TBitmap in place of the old one.
    view.FireChanged();
    EXPECT_EQ(proc.GetWrappedVclBitmap(), &second);
    proc.SetBackground(0x000000FF);
    proc.Clear();
    // At 3 bytes per pixel in blue-green-red order, pixel 4's red byte is at 4 * 3 + 2 = 14, and
    // 0x000000FF is full red.
    EXPECT_EQ(static_cast<uint8_t*>(second.GetScanLine(3))[14], 255);  // red of pixel (4, 3)
    EXPECT_GE(view.imageChanges, 1);

    // Back to a TPxBitmap: the wrapper is dropped for the view's image.
    view.vcl = nullptr;
    // Once the view offers a TPxBitmap again, the object uses it directly.
    view.FireChanged();
    EXPECT_EQ(proc.GetBitmap(), view.GetPxBitmap());
    EXPECT_EQ(proc.GetWrappedVclBitmap(), nullptr);
}

namespace {

// No pixel memory can be had while the scope lives (undo entries, which go
// to temporary files, still can).
class NoPixelMemory {
public:
    // Single-block allocation is made to fail, and both segmented and file fallback allocation are
    // switched off, while the scope lives.
    NoPixelMemory()
        : block_(detail::PxFailSingleBlock, true), segments_(PxAllowSegments, false),
          fallback_(PxAllowFileFallback, false)
    {
    }

private:
    testsupport::TValueScope<bool> block_, segments_, fallback_;
};

}  // namespace

// An operation that cannot allocate its working copy (the selection's copy,
// the cropped image) runs not at all and keeps the undo list as it was: with
// a limit of one, the state before the last operation that did run.
TEST_F(ImgProcUndo, FailedAllocationKeepsThePreviousUndoEntry)
{
    struct Case {
        const char* name;
        // run performs one operation on the object and the view.
        void (*run)(TImgProc&, TFakeView&);
    };
    const Case cases[] = {
        {"selection copy",
         [](TImgProc& p, TFakeView& v) {
             // Selecting one pixel of an 8x6 mask makes Negative need a copy of the selection.
             v.mask.AllocateBits(8, 6, 1);
             v.mask.SetPixel(2, 2, 1);
             v.selected = true;
             p.Negative();
         }},
        {"crop", [](TImgProc& p, TFakeView&) { p.Crop(1, 1, 4, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The owner is separate from the view, so the object keeps its default undo limit of 1.
        TFakeView owner, view;
        TPxBitmap* image = view.GetPxBitmap();
        FillPattern(*image);
        TImgProc proc(&owner);
        proc.SetAttachedImg(&view);
        proc.Negative();  // the user's step, undoable
        ASSERT_EQ(proc.GetUndoCount(), 1);
        {
            // The scope ends before the checks, so the later Undo can allocate.
            NoPixelMemory none;
            c.run(proc, view);
        }
        EXPECT_EQ(image->GetWidth(), 8);
        // Pixel (2, 2) still shows the first Negative, and the image is still 8 wide, so the
        // failed operation changed nothing.
        EXPECT_EQ(image->GetPixelRGB(2, 2), Inverted(Pattern(2, 2)));
        ASSERT_EQ(proc.GetUndoCount(), 1);
        EXPECT_EQ(proc.GetUndoCaptions()->GetStrings(0), L"Negative");
        proc.Undo(false);
        EXPECT_EQ(image->GetPixelRGB(2, 2), Pattern(2, 2));
    }
}
