// The enlarged preview window: one picture of the shell file list (mode
// 'L') or of the album list (mode 'R') in a zoomable view, with a toolbar
// that steps through the list the picture came from, zooms, turns the shown
// picture and adds it to the album (with the turn shown) or removes it
// (after the user confirms through the main window's message box). It
// opens from the lists' popup menu and closes with its frame's close
// button or a double click on the picture.
// Not modal, top-most. The window's geometry is kept in the main window's
// settings (L2, T2, W2, H2).
//
// Album rows are addressed by identity: the window keeps the id of the row
// it shows (TfrmMain::AlbumRowId) and looks its index up again whenever it
// acts, so rows moved or removed meanwhile do not make it act on another
// row. The window's Tag is the index the item had when it was shown.
//
// Main thread only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/AlbumListFile.h"
#include "app/ReadMemory.h"
#include "classlib/Forms.h"
#include "imaging/io/core/ImgIO.h"
#include "imaging/model/PxBitmap.h"

namespace classlib {
class TComboBox;
class TListItem;
class TListView;
class TSaveDialog;
}  // namespace classlib
namespace imaging {
class TImg;
class TImgIO;
}  // namespace imaging
namespace themed {
class TTmProgressBar;
class TTmStatusBar;
class TTmStatusPane;
}  // namespace themed
namespace toolbar {
class TMbControlItem;
class TMbDock;
class TMbImageList;
class TMbItem;
class TMbToolbar;
}  // namespace toolbar

namespace album {

class TTranslation;
class TBackgroundRead;

class TfrmPreview : public classlib::TForm {
public:
    explicit TfrmPreview(classlib::TComponent* AOwner);
    ~TfrmPreview() override;
    std::wstring ClassName() const override { return L"TfrmPreview"; }

    // ---- components (owned by the form)
    imaging::TImg* ImgView1;
    themed::TTmStatusBar* TmSB;
    themed::TTmProgressBar* TmProgr1;
    themed::TTmStatusPane* TmSP2;
    themed::TTmStatusPane* TmSP1;
    toolbar::TMbDock* MbDock1;
    toolbar::TMbToolbar* MbToolbar1;
    toolbar::TMbItem* mnuFirst;
    toolbar::TMbItem* mnuPrevious;
    toolbar::TMbItem* mnuNext;
    toolbar::TMbItem* mnuLast;
    toolbar::TMbItem* btnZoomOut;
    toolbar::TMbItem* btnZoomIn;
    toolbar::TMbItem* btnZoom100;
    toolbar::TMbItem* btnAutoFit;
    toolbar::TMbControlItem* CB_ZoomItem;
    classlib::TComboBox* CB_Zoom;
    toolbar::TMbItem* R1;
    toolbar::TMbItem* R2;
    toolbar::TMbItem* R3;
    toolbar::TMbItem* R4;
    toolbar::TMbItem* mnuList;
    toolbar::TMbItem* mnuListAll;
    toolbar::TMbItem* mnuSaveAs;
    toolbar::TMbImageList* ImgListMain;
    toolbar::TMbImageList* ImgListD;
    imaging::TImgIO* ImgIO1;
    classlib::TSaveDialog* SaveImgDialog1;

    // ---- state
    // 'L': the source is the shell list (LV1); 'R': the album list (LV2).
    wchar_t Mode = L'L';
    // True while the left button is down on the view.
    bool Dragging = false;
    // The zoom presets in list order.
    std::vector<std::wstring> ZoomPresets;

    // Opens or updates the window on item Index of the shell list (Mode 'L')
    // or on album row Index (Mode 'R'); what TfrmMain::ShowLargePreView
    // does. Nothing happens when the file does not exist. The file is read
    // on a thread of its own: one read at once shows before the call
    // returns, a slower one once read (the window answering meanwhile). A
    // window that is not shown opens only once the file's parameters say it
    // is a picture. The next item shown, or the window's close, abandons the
    // read.
    void ShowItem(wchar_t AMode, int Index);
    // True while the shown file is being read.
    bool Reading() const;
    // True while the shown file's pixels are being read whole, for a zoom
    // past the copy reduced to the screen.
    bool ReadingWhole() const;
    // The zoom the user sees: of the file's pixels, whatever the copy the
    // view holds (a picture larger than the screen is first shown from a
    // copy reduced to the screen's size).
    double FileZoom() const;
    // The album row shown in mode 'R' (nullptr when it left the list).
    classlib::TListItem* ShownRow() const;
    // The index of the shown item in its source list, looked up again for
    // album rows (-1 when the row left the list).
    int CurrentIndex() const;

    // The album build waits for memory this window holds: the whole picture
    // shown goes back (the copy shows in its place at the same zoom of the
    // file's pixels, and the status pane says why), a read of it under way
    // is abandoned, and none starts until BuildDone. True when anything was
    // given back.
    bool GiveWholePictureToBuild();
    // The build that needed the memory ended: a zoom past the copy reads the
    // whole picture again.
    void BuildDone();
    // True between GiveWholePictureToBuild and BuildDone.
    bool LentToBuild() const { return forBuild_; }
    // Brings the shown window (restored when minimised) above the others
    // without taking the focus: the build waits for what it holds.
    void BringForward();

    // The window's texts (hints, list commands) in the language of T.
    void ApplyTexts(const TTranslation& T);

    // Puts the window's place into the main window's settings (L2, T2, W2,
    // H2), which the main window's close writes: the close does it, and the
    // session's end, whose messages may reach the main window first.
    void StorePlace();

    // ---- handlers
    void FormCreate(classlib::TObject* Sender);
    void FormShow(classlib::TObject* Sender);
    void FormClose(classlib::TObject* Sender, classlib::TCloseAction& Action);
    void FormResize(classlib::TObject* Sender);
    void SetArrows(int Index, int Count);
    void mnuFirstClick(classlib::TObject* Sender);
    void mnuListClick(classlib::TObject* Sender);
    void mnuListAllClick(classlib::TObject* Sender);
    void btnZoomOutClick(classlib::TObject* Sender);
    void btnZoom100Click(classlib::TObject* Sender);
    void CB_ZoomSelect(classlib::TObject* Sender);
    void CB_ZoomKeyPress(classlib::TObject* Sender, wchar_t& Key);
    void CheckZoom();
    void InsertToCBZoom(int Z);
    void ResetCBZoom();
    void R1Click(classlib::TObject* Sender);
    void ImgView1Progress(classlib::TObject* Sender, int Percent);
    void ImgView1DblClick(classlib::TObject* Sender);
    void ImgView1MouseDown(classlib::TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState Shift,
                           int X, int Y);
    void ImgView1MouseMove(classlib::TObject* Sender, classlib::TShiftState Shift, int X, int Y);
    void ImgView1MouseUp(classlib::TObject* Sender, classlib::TMouseButton Button, classlib::TShiftState Shift,
                         int X, int Y);

    // The zoom a typed zoom text asks for: digits with at most a trailing
    // "%", from 1 to 1000; 0 when the text is not such a zoom.
    static int ParseZoomText(const std::wstring& Text);

    // What the read of a shown file makes: its facts and, when it could be
    // loaded, its picture (at most MaxSide pixels on its larger side) with
    // the I/O object that loaded it. Readable and Orientation are the
    // window's to read once ParamsKnown is set (the read then reports
    // progress); the rest once the read is done.
    struct TLargePicture {
        std::wstring Path;
        int MaxSide = 0;  // 0: the picture's own size
        int Turn = 0;     // turned by this (degrees anticlockwise) once read
        std::atomic<bool> ParamsKnown{false};
        bool Readable = false;  // the parameters say it is a picture
        int Orientation = 1;
        // The file's size as shown (its orientation applied), and what a
        // read of its whole pixels holds.
        int FullWidth = 0, FullHeight = 0;
        int64_t FullBytes = 0;
        bool Loaded = false;
        // Why it was not loaded (None: it was, or it was stopped), and
        // whether the file is another than the one whose parameters were
        // read (its size or last-write time changed meanwhile).
        imaging::TPxReadFailure Failure = imaging::TPxReadFailure::None;
        TFileStamp Stamp;
        bool Changed = false;
        // Declared before the picture, so that the picture's blocks are
        // freed before the charge goes: once read, the charge holds what the
        // picture and its reader still keep (its floor let go), and goes with
        // the picture's storage to whoever shows it.
        TReadCharge Charge;
        imaging::TPxBitmap Image;
        std::unique_ptr<imaging::TImgIO> IO;
    };
    // On the read's thread (any thread: a measure of its memory calls it
    // too), under the process's read memory budget: the
    // parameters, then the picture at the size the window can show,
    // reduced there, so that the window thread only takes it over.
    static void ReadLargePicture(TLargePicture& Picture, const std::atomic<bool>& Stop,
                                 const std::function<void(int)>& Progress);
    // ReadLargePicture's load and reduction, its parameters read; run again
    // when its charge refused a take for want of room.
    static void ReadLargePixels(TLargePicture& Picture, const std::atomic<bool>& Stop);

protected:
    // The window stays on top from its creation.
    void CreateParams(classlib::TCreateParams& Params) override;
    void WndProc(classlib::TMessage& Message) override;

private:
    // The list the shown picture came from (nullptr without a main window).
    classlib::TListView* SourceList() const;
    int SourceCount() const;
    // Captions and image of mnuList / mnuListAll for the mode.
    void ShowListCommands();

    // The identity of the album row shown (mode 'R'; 0: none).
    std::intptr_t rowId_ = 0;

    // The largest side of a picture the window shows: the screen's.
    static int ShownMaxSide();
    // The window over an empty view, naming the file being read.
    void ShowWaiting();
    // Shows the file once read: the list command, the turn a new album row
    // gets, the picture and its zoom.
    void ShowPicture(TLargePicture& Picture);
    void ReadMessage(WPARAM Kind, LPARAM Ticket);
    void AbandonRead();
    // Sets the zoom of the file's pixels Z (the view's zoom of its copy).
    void SetFileZoom(double Z);
    // A zoom that magnifies the reduced copy asks for the file's pixels:
    // read whole on a thread when the budget can ever admit them; else the
    // status pane says the scale the copy shows and why.
    void WantWholePicture();
    void WholeReadMessage(WPARAM Kind, LPARAM Ticket);
    // Puts the whole picture in place of the reduced copy, at the same zoom
    // of the file's pixels and over the same point; the copy is kept aside.
    void ShowWholePicture(TLargePicture& Picture);
    // A zoom that no longer magnifies the copy (fitted, or zoomed out to
    // it) shows the copy again: the whole picture and its charge go.
    void ReturnToCopy();
    // The view and the copy kept aside let go of their pictures and
    // charges (the window closes).
    void LetPicturesGo();
    void AbandonWholeRead();
    // The view's copy against the file's pixels (1: the file's own).
    double shownScale_ = 1.0;
    // What reading the shown file whole holds; whether it is not read whole
    // (refused, or it failed), and why: "" for want of memory, else the
    // reason's text.
    int64_t wholeBytes_ = 0;
    bool wholeRefused_ = false;
    std::wstring wholeWhy_;
    // The album build needs the memory: no whole picture is read or shown.
    bool forBuild_ = false;
    // The shown file as its copy was read.
    TFileStamp shownStamp_;
    // The turn given to the shown picture since it was read (degrees).
    int turned_ = 0;
    // What the window shows stays charged to the read budget while shown:
    // the copy's read's charge (also while the copy waits aside) and the
    // whole picture's. Declared before the copy, so that it is freed before
    // its charge goes.
    TReadCharge shownCharge_;
    TReadCharge wholeCharge_;
    // The copy reduced to the screen, kept while the whole picture is shown
    // (empty otherwise), and its scale against the file's pixels.
    imaging::TPxBitmap copy_;
    double copyScale_ = 1.0;
    std::shared_ptr<TBackgroundRead> wholeRead_;
    std::shared_ptr<TLargePicture> wholePicture_;
    std::shared_ptr<TBackgroundRead> read_;
    std::shared_ptr<TLargePicture> picture_;
    LPARAM readTicket_ = 0;
};

extern TfrmPreview* frmPreview;

}  // namespace album
