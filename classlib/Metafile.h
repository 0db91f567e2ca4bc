// TMetafile: a vector picture held as an enhanced metafile (HENHMETAFILE).
//
// Both enhanced metafiles (EMF) and placeable Windows metafiles (WMF with the
// 22-byte 0x9AC6CDD7 header) are read; a WMF is turned into an enhanced
// metafile on loading. Enhanced tells how the picture is saved: as EMF, or as
// a placeable WMF. The picture's size is kept in 0.01 mm (MMWidth/MMHeight)
// and in pixels at the screen's logical resolution (Width/Height); setting
// either updates the other. Drawing plays the metafile scaled into the
// destination rectangle.
//
// Ownership: the metafile owns its handle (DeleteEnhMetaFile) unless the
// caller takes it back with ReleaseHandle. One thread at a time.
//
// Failure: a stream that is neither a placeable WMF nor an EMF, whose
// records leave the data or disagree with its header (a WMF record above
// the header's largest, an end record that is not the last of the declared
// size, no end record), or whose records the player or converter would
// read outside their data or could not draw safely (MetafileRecords.h: a
// bitmap whose bits are shorter than its header needs or that decodes to
// far more pixels than the picture has, a count that lies, a pen or frame
// far wider than the picture), or whose bitmaps, each fitted to the device
// area it is drawn into (MetafileBitmaps.h), together hold more pixels than
// a few times the picture's (MetafileCost.h), raises
// EInvalidGraphic "Metafile is not valid"; the picture is unchanged then.
// A WMF whose header's size passes the data (some writers count the
// placeable header in it) is read up to its end record within the data
// there is.
//
// Bitmaps are fitted for the size the picture is to be drawn at
// (LoadFromStreamFor; its own size otherwise). When a fit made any bitmap
// smaller, the picture keeps the file's records, and a drawing larger than
// that size fits the bitmaps anew for it (a drawing is never blocky for a
// fit made for a smaller one); the records are shared between copies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "classlib/Graphics.h"
#include "classlib/MetafileMemory.h"
#include "classlib/MetafileRefusal.h"

namespace classlib {

class TMetafile : public TGraphic {
public:
    TMetafile();
    ~TMetafile() override;
    TMetafile(const TMetafile&) = delete;
    TMetafile& operator=(const TMetafile&) = delete;
    std::wstring ClassName() const override { return L"TMetafile"; }
    static const TGraphicClass Class;
    const TGraphicClass* GetGraphicClass() const override { return &Class; }

    // A TMetafile source is copied (a copy of its metafile and its sizes);
    // nullptr empties the picture.
    void Assign(const TPersistent* Source) override;

    bool GetEmpty() const override { return handle_ == nullptr; }
    // Size in pixels at the screen's logical resolution.
    int GetWidth() const override { return width_; }
    int GetHeight() const override { return height_; }
    void SetWidth(int Value) override;
    void SetHeight(int Value) override;
    // Size in units of 0.01 mm.
    int GetMMWidth() const { return mmWidth_; }
    int GetMMHeight() const { return mmHeight_; }
    void SetMMWidth(int Value);
    void SetMMHeight(int Value);
    // Units per inch of a placeable WMF (0 for a picture read as EMF); used
    // for the bounding box when saving as WMF (1440 when 0).
    int GetInch() const { return inch_; }
    void SetInch(int Value);
    // True: saved as EMF; false: saved as placeable WMF.
    bool GetEnhanced() const { return enhanced_; }
    void SetEnhanced(bool Value);

    // The enhanced metafile (0 when empty); owned by the picture.
    HENHMETAFILE GetHandle() const { return handle_; }
    // Adopts Value (0 empties); the size comes from its header frame. A
    // handle whose header cannot be read raises EInvalidGraphic and stays
    // the caller's.
    void SetHandle(HENHMETAFILE Value);
    HENHMETAFILE ReleaseHandle();
    // Exchanges the pictures of this and Other: handles, sizes, the records
    // kept and what they hold of their loads' memory. Nothing is copied and
    // no change is told (a drawing lends its picture to another thread this
    // way and takes it back).
    void Swap(TMetafile& Other) noexcept;
    // Whether a record of the picture begins a path: a drawing then reads a
    // copy of all records, to look ahead from a path's start
    // (DrawBoundedUntil); without one it reads none. DrawsBitmaps: whether
    // a record draws a source bitmap (EmfRecordDrawsBitmap). The records are
    // walked once for both, through the system's enumeration (no copy), and
    // the answers kept with the handle. False when empty.
    bool HoldsPaths() const { return (RecordKinds() & kKindPaths) != 0; }
    bool DrawsBitmaps() const { return (RecordKinds() & kKindBitmaps) != 0; }

    // Plays the metafile scaled into R (as DrawBounded, the outcome not
    // told).
    void Draw(TCanvas* ACanvas, const RECT& R) override;
    // Plays the metafile scaled into R record by record. Each record that
    // paints an area (a shape, an arc, a line with the current position it
    // starts from, a bitmap, a gradient, a region) is measured through the
    // mapping in force when it is drawn, against R grown by twice R's larger
    // side (at least 16,384 pixels) on every side: one wider or taller than
    // that, one whose pen or region frame is wider than that margin, and
    // text whose font is larger than R's larger side (at least 256 pixels)
    // stop the drawing (nothing after them is played): the system's
    // rasteriser would walk such a shape or glyph whole, taking time by its
    // size rather than by what shows. A record of a sound size lying wholly
    // outside the grown R cannot show and is left out (the current position
    // moves as it would have). Returns false when the drawing stopped.
    //
    // A path whose points all lie outside the grown R, filled or stroked,
    // is left out whole the same way (the current position moves as its
    // records would have moved it), whatever the size of its segments.
    // Filled shapes (polygons, filled paths, a path made the clipping) are
    // measured by what the system's filler costs (MetafileCost.h): once
    // their sum passes about a second's worth, the drawing stops.
    bool DrawBounded(TCanvas* ACanvas, const RECT& R);
    // What a drawing that may be stopped came to: whole, refused at a
    // record far larger than R (TooLarge) or at filled shapes past the
    // filler's budget (TooComplex), stopped by the caller, or refused the
    // memory of a bitmap's stretch (OverBudget).
    enum class TDrawOutcome { Whole, TooLarge, TooComplex, Stopped, OverBudget };
    // As DrawBounded, Stopped (when not empty) asked before each record:
    // once it answers true nothing more is played (what is drawn stays).
    // Stopped runs on the calling thread; it typically reads a flag another
    // thread sets. Stretching (when not empty) is told, before each record
    // that draws a source bitmap, how many pixels of R its box covers, as
    // the player maps it: the system stretches the bitmap over them in a
    // block of its own. Once it answers false (that memory cannot be had)
    // nothing more is played: OverBudget.
    TDrawOutcome DrawBoundedUntil(TCanvas* ACanvas, const RECT& R, const std::function<bool()>& Stopped,
                                  const std::function<bool(uint64_t Pixels)>& Stretching = {});

    // Reads a placeable WMF or an EMF from the stream's position; exactly
    // the metafile's bytes are consumed.
    void LoadFromStream(TStream* Stream) override;
    // How a load makes the picture ready to be drawn.
    struct TLoadOptions {
        // The size in pixels the picture is to be drawn at, which its
        // bitmaps are fitted for (either at 0 or below: its own size).
        int DrawWidth = 0, DrawHeight = 0;
        // Asked between records: once it answers true the load raises
        // EMetafileRefused with TMetafileRefusal::Stopped (the picture
        // unchanged). The system's conversion of a Windows metafile, once
        // started, is not stopped.
        TMetafileStop Stopped;
        // Where the memory the load makes is taken from (MetafileMemory.h;
        // none: nothing is counted). A take refused raises
        // EMetafileRefused with TMetafileRefusal::OverBudget (the picture
        // unchanged). The picture gives back what it keeps (its system
        // metafile, the file's records) when it lets go of them, and takes
        // from the same pair when a drawing fits its bitmaps anew.
        std::shared_ptr<const TMetafileMemory> Memory;
        // Size-only reads (ReadSizeFromStreamFor): an enhanced metafile
        // whose records surely cost drawing it at the draw size past the
        // filler's budget (EmfSurelyTooComplex) is refused as too complex,
        // as drawing it would be. Loads ignore it: their drawing finds it.
        bool WeighDrawing = false;
    };
    // As LoadFromStream (the same checks, bytes and refusals, whatever the
    // size asked, except that bitmaps fitted for a larger size may pass the
    // budget a smaller one keeps).
    void LoadFromStreamFor(TStream* Stream, const TLoadOptions& Options);
    // The size and kind of a metafile as LoadFromStream takes it.
    struct TSize {
        int Width = 0, Height = 0;      // pixels at the screen's logical resolution
        int MMWidth = 0, MMHeight = 0;  // 0.01 mm
        bool Enhanced = true;
    };
    // Reads the placeable WMF or EMF at the stream's position as
    // LoadFromStream does (the same checks and bitmap budget, the same bytes
    // consumed, EInvalidGraphic where it raises) but hands nothing to the
    // system: no conversion, no handle. Its cost follows the file's bytes
    // and the picture's size, not what drawing it would take.
    // Memory as a load's (TLoadOptions::Memory): all of it is given back
    // before the call returns.
    static TSize ReadSizeFromStream(TStream* Stream, std::shared_ptr<const TMetafileMemory> Memory = nullptr);
    // The same, with the bitmaps' budget (and WeighDrawing's walk) of the
    // draw size Options gives.
    static TSize ReadSizeFromStreamFor(TStream* Stream, const TLoadOptions& Options);
    // The size the header of the placeable WMF or EMF at the stream's
    // position states, the header alone read (the stream's position is
    // restored): the size LoadFromStream gives when it takes the file.
    // False when the stream holds no such header.
    static bool ReadHeaderSize(TStream* Stream, TSize& Size);

    // Writes EMF or placeable WMF by Enhanced; an empty picture writes
    // nothing.
    void SaveToStream(TStream* Stream) override;

    // CF_ENHMETAFILE (a copy is taken / handed out); any other format raises
    // EInvalidGraphic "Unsupported clipboard format".
    void LoadFromClipboardFormat(UINT Format, HANDLE Data, HPALETTE Palette) override;
    void SaveToClipboardFormat(UINT& Format, HANDLE& Data, HPALETTE& Palette) override;

private:
    // Records: kept for fitting the bitmaps anew (see above), fitted for
    // FitWidth x FitHeight (at or below 0: Width x Height).
    // The file's bytes kept for fitting anew, and what they hold of the
    // memory of the load that kept them (first, so that it goes back after
    // the bytes are freed); shared between copies.
    struct TRecords {
        TMetafileHeldBytes Held;
        std::vector<uint8_t> Bytes;
    };
    // HandleBytes: what Handle holds of a load's memory (given back when
    // the picture lets go of Handle).
    void Reset(HENHMETAFILE Handle, int MMWidth, int MMHeight, int Width, int Height, int Inch, bool Enhanced,
               std::shared_ptr<const TRecords> Records = nullptr, int FitWidth = 0, int FitHeight = 0,
               TMetafileHeldBytes HandleBytes = TMetafileHeldBytes());
    // Read a metafile into the picture; with SizeOnly, only its sizes (no
    // handle is made).
    void ReadWMF(TStream* Stream, int64_t Available, bool SizeOnly, const TLoadOptions& Options);
    void ReadEMF(TStream* Stream, int64_t Available, bool SizeOnly, const TLoadOptions& Options);
    void Load(TStream* Stream, bool SizeOnly, const TLoadOptions& Options);
    // Fits the bitmaps anew for drawing at Width x Height when they were
    // made smaller for a smaller size; false when Stopped ended that.
    bool FitFor(int Width, int Height, const TMetafileStop& Stopped);

    HENHMETAFILE handle_ = nullptr;
    // The kinds of records handle_ holds (kKind*), -1 until asked.
    static constexpr int kKindPaths = 1, kKindBitmaps = 2;
    int RecordKinds() const;
    mutable int kinds_ = -1;
    int width_ = 0, height_ = 0;
    int mmWidth_ = 0, mmHeight_ = 0;
    int inch_ = 0;
    bool enhanced_ = true;
    // The file's bytes while a bitmap is fitted smaller than it is (empty
    // otherwise), and the size the bitmaps are fitted for.
    std::shared_ptr<const TRecords> records_;
    int fitWidth_ = 0, fitHeight_ = 0;
    // What handle_ holds of the memory of the load that made it, and that
    // load's memory (for fitting anew; shared with copies).
    TMetafileHeldBytes handleBytes_;
    std::shared_ptr<const TMetafileMemory> memory_;
};

}  // namespace classlib
