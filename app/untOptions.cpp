/*
 * Builds and runs the preferences dialog: colour swatches, number fields with up-downs, a
 * page-number template and a scaled example page. CopyIn loads a TSettings into the controls and
 * CopyOut writes them back. The up-downs hold the numbers and the swatch panels' colours hold the
 * colours. ApplyTexts sets the translated captions and then LayoutLabels widens the dialog to fit
 * them, so the layout must follow any caption change. DrawTExample recolours a sample GIF from the
 * swatches; it runs on show, after a colour is chosen and when the thumbnail size changes.
 */
#include "app/untOptions.h"

#include <algorithm>
#include <cstdint>

#include "app/FormParts.h"
#include "app/Settings.h"
#include "app/Translations.h"
#include "classlib/ComCtrls.h"
#include "classlib/Dialogs.h"
#include "classlib/ExtCtrls.h"
#include "classlib/StdCtrls.h"
#include "classlib/SysUtils.h"
#include "controls/themed/TmPanel.h"
#include "controls/themed/TmPageControl.h"
#include "gif/GIFImage.h"

namespace album {

using namespace classlib;

// The dialog's global instance; the destructor clears it only when it points at the dialog being
// destroyed.
TfrmOptions* frmOptions = nullptr;

namespace {

// Column of the number fields inside the group.
constexpr int kFieldLeft = 196;

// Resolves Color with ColorToRGB and keeps its low 24 bits, dropping the top byte before the value
// goes into a GIF colour table.
gif::TGIFRGB GIFColor(TColor Color) { return static_cast<gif::TGIFRGB>(ColorToRGB(Color)) & 0xFFFFFF; }

}  // namespace

// Builds every control in code from two tables, swatches and number fields, and names each one;
// EditCheck relies on those names to find an edit's up-down.
TfrmOptions::TfrmOptions(TComponent* AOwner) : TForm(AOwner)
{
    SetName(L"frmOptions");
    SingleBorderDialog(*this, poScreenCenter, true);
    SetCaption(L"Preferences and Settings");
    SetClientWidth(624);
    SetClientHeight(456);
    // DrawTExample looks up the example GIF in this folder.
    DataFolder = TProgramEnvironment::Current().ProgramFolder();

    PageControls = NewControl<themed::TTmPageControl>(this, this, L"PageControls", 8, 8, 608, 406);
    PageControls->SetColor(16119543);
    PageControls->SetFlatColor(10263441);
    PageControls->GetTabColors()->SetHighlightBar(1350640);
    PageControls->SetFixedDimension(19);
    TabSheet1 = NewComponent<themed::TTmTabSheet>(this, L"TabSheet1");
    TabSheet1->SetColor(16119543);
    TabSheet1->SetCaption(L"HTML");
    TabSheet1->SetPageControl(PageControls);
    PageControls->SetActivePage(TabSheet1);

    GrHTML = NewControl<themed::TTmGroupBox>(this, TabSheet1, L"GrHTML", 6, 4, 592, 372);
    GrHTML->SetCaption(L" Colors ");
    GrHTML->SetColor(16119543);

    // The five swatches with their labels.
    struct TSwatch {
        themed::TTmPanel** Panel;
        const wchar_t* PanelName;
        TLabel** Label;
        const wchar_t* LabelName;
        const wchar_t* Caption;
        int Top;
        bool Visible;
    };
    const TSwatch swatches[] = {
        {&colBackgr2, L"colBackgr2", &L42, L"L42", L"Main background:", 24, true},
        {&colCell2, L"colCell2", &L52, L"L52", L"Thumbnail background:", 50, true},
        {&colHeadline, L"colHeadline", &LHeadline, L"LHeadline", L"Title and description:", 76, true},
        {&colFileBackgr2, L"colFileBackgr2", &L72, L"L72", L"Bottom bar:", 102, false},
        {&colFN2, L"colFN2", &L102, L"L102", L"Bottom text:", 128, false},
    };
    // Every swatch gets the same click and hover handlers, which tell the swatches apart by
    // Sender.
    for (const TSwatch& s : swatches) {
        themed::TTmPanel* p = NewControl<themed::TTmPanel>(this, GrHTML, s.PanelName, 12, s.Top, 26, 20);
        p->SetBorderOuter(themed::fsPopup);
        p->SetCursor(crHandPoint);
        // The bottom bar and bottom text swatches and their labels are built hidden, yet CopyIn
        // and CopyOut still carry their colours.
        p->SetVisible(s.Visible);
        p->OnClick = TNotifyEvent(this, &TfrmOptions::colBackgrClick);
        p->OnMouseEnter = TNotifyEvent(this, &TfrmOptions::colBackgrMouseEnter);
        p->OnMouseLeave = TNotifyEvent(this, &TfrmOptions::colBackgrMouseLeave);
        *s.Panel = p;
        // A swatch is reached with Tab and opens its colour with Space.
        p->SetTabStop(true);
        // Key is cleared before the click runs, so the Space is consumed here and goes no further.
        p->OnKeyPress = TKeyPressEvent::FromFunction(
            [](void* Form, TObject* Sender, wchar_t& Key) {
                if (Key != L' ') return;
                Key = 0;
                static_cast<TfrmOptions*>(Form)->colBackgrClick(Sender);
            },
            this);
        TLabel* l = NewControl<TLabel>(this, GrHTML, s.LabelName, 46, s.Top + 3, 0, 0);
        l->SetCaption(s.Caption);
        l->SetVisible(s.Visible);
        // The label's accelerator moves focus to its swatch.
        l->SetFocusControl(p);
        *s.Label = l;
    }

    // The number fields with their up-downs and labels.
    struct TNumber {
        TEdit** Edit;
        const wchar_t* EditName;
        TUpDown** UpDown;
        const wchar_t* UpDownName;
        TLabel** Label;
        const wchar_t* LabelName;
        const wchar_t* Caption;
        int Top, MaxLength, Min, Max;
        bool ExitCheck;
    };
    // ERows is the only field without ExitCheck, so its text is not rewritten by EditCheck when
    // focus leaves it.
    const TNumber numbers[] = {
        {&ThSize, L"ThSize", &ThSizeUD, L"ThSizeUD", &LTSize, L"LTSize", L"Thumbnail size (in pixels):", 110, 3,
         kThumbSizeRange.Min, kThumbSizeRange.Max, true},
        {&ImSize, L"ImSize", &ImSizeUD, L"ImSizeUD", &LIsize, L"LIsize", L"Max. image size (in pixels):", 164, 4,
         kImageSizeRange.Min, kImageSizeRange.Max, true},
        {&EColumns, L"EColumns", &EColumnsUD, L"EColumnsUD", &LColumns, L"LColumns", L"Thumbnail columns:", 196, 2,
         kGridRange.Min, kGridRange.Max, true},
        {&ERows, L"ERows", &ERowsUD, L"ERowsUD", &LRows, L"LRows", L"Thumbnail rows:", 222, 2, kGridRange.Min,
         kGridRange.Max, false},
    };
    for (const TNumber& n : numbers) {
        TEdit* e = NewControl<TEdit>(this, GrHTML, n.EditName, kFieldLeft, n.Top, 46, 21);
        e->SetMaxLength(n.MaxLength);
        e->OnKeyPress = TKeyPressEvent(this, &TfrmOptions::EditKeyPress);
        // EditCheck runs when focus leaves the field and rewrites the typed value into the
        // up-down's range.
        if (n.ExitCheck) e->OnExit = TNotifyEvent(this, &TfrmOptions::EditCheck);
        TUpDown* u = NewComponent<TUpDown>(this, n.UpDownName);
        u->SetMin(n.Min);
        u->SetMax(n.Max);
        u->SetAssociate(e);
        TLabel* l = NewControl<TLabel>(this, GrHTML, n.LabelName, 12, n.Top + 3, 0, 0);
        l->SetCaption(n.Caption);
        l->SetFocusControl(e);
        *n.Edit = e;
        *n.UpDown = u;
        *n.Label = l;
    }
    // Only the thumbnail size field redraws the example as it changes.
    ThSize->OnChange = TNotifyEvent(this, &TfrmOptions::ThSizeChange);

    CBResize = NewControl<TCheckBox>(this, GrHTML, L"CBResize", 12, 140, 246, 17);
    CBResize->SetCaption(L"Resize the copies of the original images");
    CBResize->OnClick = TNotifyEvent(this, &TfrmOptions::CBResizeClick);

    L_Indx = NewControl<TLabel>(this, GrHTML, L"L_Indx", 12, 258, 0, 0);
    L_Indx->SetCaption(L"Preview page number:");
    E_indx = NewControl<TEdit>(this, GrHTML, L"E_indx", 12, 276, 246, 21);
    E_indx->Hint = L"$p-current page; $t-total pages";
    E_indx->SetShowHint(true);
    E_indx->OnChange = TNotifyEvent(this, &TfrmOptions::E_indxChange);
    L_Indx->SetFocusControl(E_indx);
    L_Img = NewControl<TLabel>(this, GrHTML, L"L_Img", 12, 306, 0, 0);
    L_Img->SetCaption(L"Page number:");
    L_Img->SetVisible(false);
    E_img = NewControl<TEdit>(this, GrHTML, L"E_img", 12, 324, 246, 21);
    E_img->SetVisible(false);

    // The example page: the picture with the three sample texts over it.
    ScrollBox1 = NewControl<TScrollBox>(this, GrHTML, L"ScrollBox1", 272, 22, 308, 338);
    Image1 = NewControl<TImage>(this, ScrollBox1, L"Image1", 0, 0, 300, 330);
    Image1->SetAutoSize(true);
    L1 = NewControl<TLabel>(this, ScrollBox1, L"L1", 0, 8, 300, 24);
    L1->SetAutoSize(false);
    L1->SetAlignment(taCenter);
    L1->SetTransparent(true);
    L1->GetFont()->SetHeight(-19);
    L1->GetFont()->SetStyle(fsBold);
    L1->SetCaption(L"Album Name");
    L2 = NewControl<TLabel>(this, ScrollBox1, L"L2", 0, 39, 300, 15);
    L3 = NewControl<TLabel>(this, ScrollBox1, L"L3", 0, 243, 300, 15);
    // Fixed bounds first: while a label sizes itself, any change measures
    // its empty caption and leaves it no width.
    for (TLabel* l : {L2, L3}) {
        l->SetAutoSize(false);
        l->SetAlignment(taCenter);
        l->SetTransparent(true);
    }
    // The sample texts show the user's template as typed.
    for (TLabel* l : {L1, L2, L3}) l->SetShowAccelChar(false);

    ColDlg = NewComponent<TColorDialog>(this, L"ColDlg");
    Image = NewControl<TImage>(this, this, L"Image", 0, 0, 16, 16);
    Image->SetVisible(false);

    btnOK = NewControl<TButton>(this, this, L"btnOK", 448, 422, 80, 25);
    btnOK->SetCaption(L"&OK");
    btnOK->ModalResult = mrOk;
    btnOK->SetDefault(true);
    btnCancel = NewControl<TButton>(this, this, L"btnCancel", 536, 422, 80, 25);
    btnCancel->SetCaption(L"Cancel");
    btnCancel->ModalResult = mrCancel;
    btnCancel->Cancel = true;

    OnCreate = TNotifyEvent(this, &TfrmOptions::FormCreate);
    OnShow = TNotifyEvent(this, &TfrmOptions::FormShow);
    OnKeyPress = TKeyPressEvent(this, &TfrmOptions::FormKeyPress);
}

TfrmOptions::~TfrmOptions()
{
    // The example picture is drawn by Image1: the components go first.
    DestroyComponents();
    if (frmOptions == this) frmOptions = nullptr;
}

// Loads the settings into the controls; the numbers are set through the up-downs, which are
// associated with their edits.
void TfrmOptions::CopyIn(const TSettings& S)
{
    CBResize->SetChecked(S.ResizeImg);
    // Called directly so that the image-size controls' enabled state follows the stored flag,
    // whether or not SetChecked raised a click.
    CBResizeClick(CBResize);
    colBackgr2->SetColor(S.BckgrCol);
    colCell2->SetColor(S.CellCol);
    colFileBackgr2->SetColor(S.FNBckgrCol);
    colHeadline->SetColor(S.TxtCol);
    colFN2->SetColor(S.FNCol);
    EColumnsUD->SetPosition(S.ColumnsNr);
    ERowsUD->SetPosition(S.RowsNr);
    ThSizeUD->SetPosition(S.MaxTh);
    ImSizeUD->SetPosition(S.MaxImg);
    E_indx->SetText(S.S_indx);
    E_img->SetText(S.S_img);
}

// The numbers are read from the up-downs' positions, not from the edits' text, and narrowed to
// int16_t.
void TfrmOptions::CopyOut(TSettings& S) const
{
    S.ResizeImg = CBResize->GetChecked();
    S.BckgrCol = colBackgr2->GetColor();
    S.CellCol = colCell2->GetColor();
    S.FNBckgrCol = colFileBackgr2->GetColor();
    S.TxtCol = colHeadline->GetColor();
    S.FNCol = colFN2->GetColor();
    S.ColumnsNr = static_cast<int16_t>(EColumnsUD->GetPosition());
    S.RowsNr = static_cast<int16_t>(ERowsUD->GetPosition());
    S.MaxTh = static_cast<int16_t>(ThSizeUD->GetPosition());
    S.MaxImg = static_cast<int16_t>(ImSizeUD->GetPosition());
    S.S_img = E_img->GetText();
    S.S_indx = E_indx->GetText();
}

// Order matters: the captions are set first, and LayoutLabels at the end measures them to size the
// column.
void TfrmOptions::ApplyTexts(const TTranslation& T)
{
    SetCaption(T.Text(L"msgSettings"));
    btnOK->SetCaption(T.Text(L"btnOK"));
    btnCancel->SetCaption(T.Text(L"btnCancel"));
    L42->SetCaption(T.Text(L"msgMainBackground"));
    L52->SetCaption(T.Text(L"msgThumbnailBackground"));
    L72->SetCaption(T.Text(L"msgTextBackground"));
    LHeadline->SetCaption(T.Text(L"msgHeadline"));
    L102->SetCaption(T.Text(L"msgFilenameText"));
    LColumns->SetCaption(T.Text(L"msgColumns"));
    LRows->SetCaption(T.Text(L"msgRows"));
    LTSize->SetCaption(T.Text(L"msgThumbSize"));
    LIsize->SetCaption(T.Text(L"msgImageSize"));
    GrHTML->SetCaption(T.Text(L"msgColors"));
    CBResize->SetCaption(T.Text(L"msgResizeCopies"));
    L_Indx->SetCaption(T.Text(L"msgIndexCounterInfo"));
    L_Img->SetCaption(T.Text(L"msgPageCounterInfo"));
    L1->SetCaption(T.Text(L"strAlbumNameExample"));
    E_indx->Hint = T.Text(L"msgPageHint");
    // The page hint set on E_indx is shared by the hidden page-number field and both labels.
    for (TControl* c : std::initializer_list<TControl*>{E_img, L_Img, L_Indx}) {
        c->Hint = E_indx->Hint;
        c->SetShowHint(true);
    }
    GiveAccelerators(btnOK, btnCancel, GrHTML, LTSize, CBResize, LIsize, LColumns, LRows, L_Indx, L42, L52, LHeadline);
    LayoutLabels();
}

// Widens the left column to the widest of its contents and moves everything to its right by the
// same amount, all in scaled pixels. Example at unit scale: the widest number label is 200, so
// fieldLeft is max(196, 12 + 200 + 8) = 220. The column then needs 220 - 12 + 46 + 17 = 271, so
// grow is 25, the example box moves to 297 and the client width becomes 649.
void TfrmOptions::LayoutLabels()
{
    // The design measures in the pixels shown.
    const auto S = [this](int Value) { return ScaleValue(Value); };
    const int kLeft = S(12), kDesignColumn = S(246), kUpDown = S(17), kFieldWidth = S(46), kSpace = S(8);
    // The column: its labels (the swatch labels stand right of their
    // swatches), the check box with its box, the number labels before
    // their fields.
    int column = kDesignColumn;
    // Swatch labels start to the right of their swatches, so the column must hold their right edge
    // less the left margin; hidden labels are measured too.
    for (TLabel* l : {L42, L52, LHeadline, L72, L102}) column = std::max(column, l->GetLeft() - kLeft + l->GetWidth());
    column = std::max(column, L_Indx->GetWidth());
    // The check box's caption plus room for its box.
    const int check = CaptionWidth(CBResize, CBResize->GetCaption()) + S(24);
    column = std::max(column, check);
    int labels = 0;
    for (TLabel* l : {LTSize, LIsize, LColumns, LRows}) labels = std::max(labels, l->GetWidth());
    // The number fields keep their design column unless a label plus the gap would run into them.
    const int fieldLeft = std::max(S(kFieldLeft), kLeft + labels + kSpace);
    column = std::max(column, fieldLeft - kLeft + kFieldWidth + kUpDown);

    const std::pair<TEdit*, TUpDown*> fields[] = {
        {ThSize, ThSizeUD}, {ImSize, ImSizeUD}, {EColumns, EColumnsUD}, {ERows, ERowsUD}};
    // Each up-down sits flush right of its edit, at the edit's top and height.
    for (const auto& [edit, updown] : fields) {
        edit->SetLeft(fieldLeft);
        updown->SetBounds(fieldLeft + kFieldWidth, edit->GetTop(), updown->GetWidth(), edit->GetHeight());
    }
    CBResize->SetWidth(column);
    E_indx->SetWidth(column);
    E_img->SetWidth(column);

    // grow is never negative, since column starts at the design width: the dialog never shrinks
    // below its design layout.
    const int grow = column - kDesignColumn;
    ScrollBox1->SetLeft(S(272) + grow);
    GrHTML->SetWidth(S(592) + grow);
    PageControls->SetWidth(S(608) + grow);
    SetClientWidth(S(624) + grow);
    btnOK->SetLeft(S(448) + grow);
    btnCancel->SetLeft(S(536) + grow);
}

// The GIF object is made here; DrawTExample makes it itself if it runs before this.
void TfrmOptions::FormCreate(TObject*) { gif_ = std::make_unique<gif::TGIFImage>(); }

void TfrmOptions::FormShow(TObject*) { DrawTExample(); }

// Esc (27) closes the dialog; a number field swallows it first (EditKeyPress).
void TfrmOptions::FormKeyPress(TObject*, wchar_t& Key)
{
    if (Key != 27) return;
    Key = 0;
    Close();
}

void TfrmOptions::EditKeyPress(TObject*, wchar_t& Key)
{
    if (Key == 27) {
        // Swallowed here, so that the form does not see it either.
        Key = 0;
        return;
    }
    // Digits, backspace (8) and tab (9) pass; any other character is replaced with a line feed
    // before the edit gets it.
    if ((Key >= L'0' && Key <= L'9') || Key == 8 || Key == 9) return;
    Key = L'\n';
}

// Normalises a number field when focus leaves it. Text that does not parse falls back to the
// up-down's position. The value is then clamped to the up-down's range and written to both, so the
// edit shows the number CopyOut will read. Example: with a range of 1 to 10, "25" becomes 10 and
// "x" becomes whatever the up-down held.
void TfrmOptions::EditCheck(TObject* Sender)
{
    auto* edit = dynamic_cast<TEdit*>(Sender);
    if (!edit) return;
    // Relies on each up-down being named after its edit with "UD" appended, as the constructor's
    // table names them; an edit without one is left as typed.
    auto* ud = dynamic_cast<TUpDown*>(FindComponent(edit->GetName() + L"UD"));
    if (!ud) return;
    int value = 0;
    if (!TryStrToInt(edit->GetText(), value)) value = ud->GetPosition();
    value = std::clamp(value, ud->GetMin(), ud->GetMax());
    ud->SetPosition(value);
    edit->SetText(IntToStr(value));
}

// Shows the template on the example with sample numbers, page 1 of 2: "Page $p of $t" becomes
// "Page 1 of 2". Only the first $p and the first $t are replaced.
void TfrmOptions::E_indxChange(TObject*)
{
    std::wstring text = E_indx->GetText();
    if (std::size_t p = text.find(L"$p"); p != std::wstring::npos) text.replace(p, 2, L"1");
    if (std::size_t t = text.find(L"$t"); t != std::wstring::npos) text.replace(t, 2, L"2");
    L2->SetCaption(text);
    // The top and bottom sample lines show the same text.
    L3->SetCaption(L2->GetCaption());
}

// Draws the example page. It loads the sample GIF and sets global colour-table entries 0, 1 and 2
// from the main background, thumbnail background and title swatches, and entry 6 from the title
// swatch again. The result is shown in Image1.
void TfrmOptions::DrawTExample()
{
    // Covers a call made before OnCreate has run.
    if (!gif_) FormCreate(this);
    bool shown = false;
    try {
        gif_->LoadFromFile(DataFolder + L"screen_demo.gif");
        // A damaged file can read as a header without pictures: nothing to
        // show (its screen size is whatever its bytes say).
        if (!gif_->GetEmpty()) {
            gif_->OptimizeColorMap();
            gif::TGIFColorMap* table = gif_->GetGlobalColorMap();
            table->SetColor(0, GIFColor(colBackgr2->GetColor()));
            table->SetColor(1, GIFColor(colCell2->GetColor()));
            table->SetColor(2, GIFColor(colHeadline->GetColor()));
            table->SetColor(6, GIFColor(colHeadline->GetColor()));
            Image1->GetPicture()->Assign(gif_.get());
            // The sample texts stand on the picture at the form's scale.
            FitPictureToScale(Image1, *this);
            shown = true;
        }
    } catch (...) {
        // No example picture; the colours below still show.
    }
    // A missing or failed file clears the picture drawn before, so no earlier example stays.
    if (!shown) Image1->GetPicture()->Assign(nullptr);
    // The scroll box's colour stands behind the picture, and the three labels take the title
    // colour; the scroll ranges then follow the picture's new size.
    ScrollBox1->SetColor(colBackgr2->GetColor());
    for (TLabel* l : {L1, L2, L3}) l->GetFont()->SetColor(colHeadline->GetColor());
    ScrollBox1->UpdateScrollRanges();
}

void TfrmOptions::ThSizeChange(TObject*) { DrawTExample(); }

// Opens the colour dialog on the clicked swatch's colour. Cancelling leaves the swatch unchanged;
// a chosen colour is set on it and the example redrawn.
void TfrmOptions::colBackgrClick(TObject* Sender)
{
    auto* swatch = dynamic_cast<themed::TTmPanel*>(Sender);
    if (!swatch) return;
    ColDlg->Color = swatch->GetColor();
    // Without a window handle, the dialog runs with no owner.
    HWND owner = HandleAllocated() ? GetHandle() : nullptr;
    if (!ColDlg->Execute(owner)) return;
    swatch->SetColor(ColDlg->Color);
    DrawTExample();
}

// Hover feedback: the border changes style while the mouse is over a swatch and goes back on
// leave.
void TfrmOptions::colBackgrMouseEnter(TObject* Sender)
{
    if (auto* swatch = dynamic_cast<themed::TTmPanel*>(Sender)) swatch->SetBorderOuter(themed::fsStatus);
}

void TfrmOptions::colBackgrMouseLeave(TObject* Sender)
{
    if (auto* swatch = dynamic_cast<themed::TTmPanel*>(Sender)) swatch->SetBorderOuter(themed::fsPopup);
}

// The image-size label, field and up-down are usable only while resizing is on.
void TfrmOptions::CBResizeClick(TObject*)
{
    const bool on = CBResize->GetChecked();
    LIsize->SetEnabled(on);
    ImSizeUD->SetEnabled(on);
    ImSize->SetEnabled(on);
}

}  // namespace album
