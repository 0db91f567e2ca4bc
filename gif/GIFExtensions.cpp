/*
 * Reads and writes GIF extension blocks and picks the class for each block while a frame's
 * extension list loads. Two registries, built on first use, map a label, and for application
 * blocks an 11-byte id, to a TGIFExtensionClass. Lookups scan from the newest entry.
 * TGIFExtensionList::LoadFromStream reads ahead to choose a class, rewinds to the introducer, and
 * lets the new extension read the whole block. Each extension's save and load begin with the
 * base's introducer and label, then its body; the text bodies share the sub-block helpers below.
 */
#include "gif/GIFExtensions.h"

#include <cstring>

#include "classlib/TextConv.h"

namespace gif {

namespace {

// One label registry row: a label byte and the class that reads blocks with it.
struct TLabelEntry {
    uint8_t Label;
    const TGIFExtensionClass* Class;
};
struct TAppEntry {
    // The 8-byte identifier and 3-byte code back to back, with no terminator.
    uint8_t Ident[11];
    const TGIFExtensionClass* Class;
};

std::unique_ptr<std::vector<TLabelEntry>>& LabelRegistry()
{
    // After FreeExtensionRegistries resets these, the next lookup rebuilds only the default
    // entries, so classes registered earlier are gone.
    static std::unique_ptr<std::vector<TLabelEntry>> Registry;
    return Registry;
}

std::unique_ptr<std::vector<TAppEntry>>& AppRegistry()
{
    static std::unique_ptr<std::vector<TAppEntry>> Registry;
    return Registry;
}

std::vector<TLabelEntry>& Labels()
{
    auto& r = LabelRegistry();
    if (!r) {
        r = std::make_unique<std::vector<TLabelEntry>>();
        r->push_back({0x01, &TGIFTextExtension::Class});
        r->push_back({0xF9, &TGIFGraphicControlExtension::Class});
        r->push_back({0xFE, &TGIFCommentExtension::Class});
        r->push_back({0xFF, &TGIFApplicationExtension::Class});
    }
    return *r;
}

std::vector<TAppEntry>& Apps()
{
    auto& r = AppRegistry();
    if (!r) {
        r = std::make_unique<std::vector<TAppEntry>>();
        TAppEntry e{};
        std::memcpy(e.Ident, "NETSCAPE2.0", 11);
        e.Class = &TGIFAppExtNSLoop::Class;
        r->push_back(e);
        // e is reused, so this entry keeps the loop class.
        std::memcpy(e.Ident, "ANIMEXTS1.0", 11);
        r->push_back(e);
    }
    return *r;
}

// Application blocks: refine by block size and identifier.
const TGIFExtensionClass* FindApplicationClass(classlib::TStream* Stream)
{
    // The stream stands just after the label; its position is restored before any result is
    // returned.
    const int64_t Pos = Stream->GetPosition();
    const TGIFExtensionClass* Result = &TGIFApplicationExtension::Class;
    // A size of -1 (end of data) or a short identifier gives null, which the list raises as an
    // unknown type. Sizes other than 10 and 11 keep TGIFApplicationExtension::Class, and returning
    // that same class ends the list's refinement loop.
    const int Size = ReadStreamByte(Stream);
    if (Size < 0) {
        Result = nullptr;
    } else if (Size == 10) {
        // A 10-byte id never matches the 11-byte registry, so it always goes to the
        // unknown-application class.
        uint8_t Buf[10];
        Result = Stream->Read(Buf, 10) == 10 ? &TGIFUnknownAppExtension::Class : nullptr;
    } else if (Size == 11) {
        uint8_t Buf[11];
        if (Stream->Read(Buf, 11) == 11) {
            Result = FindAppExtension(Buf);
            if (!Result)
                Result = &TGIFUnknownAppExtension::Class;
        } else {
            Result = nullptr;  // the block ends early
        }
    }
    Stream->SetPosition(Pos);
    return Result;
}

// One factory per class, stored in its TGIFExtensionClass.
template <class T>
TGIFExtension* CreateOf(TGIFSubImage* Frame)
{
    return new T(Frame);
}

}  // namespace

// Only TGIFApplicationExtension::Class has a refinement step; the other classes end the search at
// once.
const TGIFExtensionClass TGIFGraphicControlExtension::Class{L"TGIFGraphicControlExtension",
                                                            &CreateOf<TGIFGraphicControlExtension>, nullptr};
const TGIFExtensionClass TGIFTextExtension::Class{L"TGIFTextExtension", &CreateOf<TGIFTextExtension>,
                                                  nullptr};
const TGIFExtensionClass TGIFCommentExtension::Class{L"TGIFCommentExtension", &CreateOf<TGIFCommentExtension>,
                                                     nullptr};
// A block that cannot be refined further (an unusual size) is read as an
// application block of an unknown program, which checks the size itself.
const TGIFExtensionClass TGIFApplicationExtension::Class{
    L"TGIFApplicationExtension", &CreateOf<TGIFUnknownAppExtension>, &FindApplicationClass};
const TGIFExtensionClass TGIFUnknownAppExtension::Class{L"TGIFUnknownAppExtension",
                                                        &CreateOf<TGIFUnknownAppExtension>, nullptr};
const TGIFExtensionClass TGIFAppExtNSLoop::Class{L"TGIFAppExtNSLoop", &CreateOf<TGIFAppExtNSLoop>, nullptr};

const TGIFExtensionClass* FindExtension(uint8_t Label)
{
    auto& l = Labels();
    // Scanning from the end lets a later registration for a label take over the default.
    for (auto it = l.rbegin(); it != l.rend(); ++it)
        if (it->Label == Label)
            return it->Class;
    return nullptr;
}

const TGIFExtensionClass* FindAppExtension(const uint8_t* Ident11)
{
    auto& a = Apps();
    for (auto it = a.rbegin(); it != a.rend(); ++it)
        if (std::memcmp(it->Ident, Ident11, 11) == 0)
            return it->Class;
    return nullptr;
}

void RegisterExtension(uint8_t Label, const TGIFExtensionClass* Class)
{
    Labels().push_back({Label, Class});
}

// Copies exactly 8 and 3 bytes, so Ident8 and Code3 must hold at least that many; shorter text is
// not padded.
void RegisterAppExtension(const char* Ident8, const char* Code3, const TGIFExtensionClass* Class)
{
    TAppEntry e{};
    std::memcpy(e.Ident, Ident8, 8);
    std::memcpy(e.Ident + 8, Code3, 3);
    e.Class = Class;
    Apps().push_back(e);
}

void FreeExtensionRegistries()
{
    LabelRegistry().reset();
    AppRegistry().reset();
}

void WriteTextBlocks(classlib::TStream* Stream, classlib::TStrings* Strings)
{
    for (int i = 0; i < Strings->GetCount(); ++i) {
        const std::string Line = classlib::WideToAnsi(Strings->GetStrings(i));
        // A line of 300 bytes goes out as blocks of 255 and 45, which ReadTextBlocks reads back as
        // two lines.
        for (size_t Pos = 0; Pos < Line.size(); Pos += 255) {
            const size_t Part = std::min<size_t>(255, Line.size() - Pos);
            WriteStreamByte(Stream, static_cast<uint8_t>(Part));
            Stream->WriteBuffer(Line.data() + Pos, static_cast<int64_t>(Part));
        }
    }
    WriteStreamByte(Stream, 0);
}

void ReadTextBlocks(classlib::TStream* Stream, classlib::TStrings* Strings)
{
    Strings->Clear();
    for (;;) {
        const int Length = ReadStreamByte(Stream);
        // End of data (-1) ends the list like the 0 terminator.
        if (Length <= 0)
            break;
        char Buf[256];
        ReadExact(Stream, Buf, Length);
        // strnlen is bounded by Length, so only the bytes just read are scanned.
        const size_t Used = strnlen(Buf, static_cast<size_t>(Length));
        Strings->Add(classlib::AnsiToWide(std::string(Buf, Used)));
    }
}

// ---- TGIFExtension -------------------------------------------------------------

TGIFExtension::TGIFExtension(TGIFSubImage* Frame)
    : TGIFItem(Frame ? Frame->GetImage() : nullptr), OwnerFrame(Frame)
{
}

TGIFExtension::~TGIFExtension()
{
    // Remove runs only while both the frame and its list exist.
    if (OwnerFrame && OwnerFrame->GetExtensions())
        OwnerFrame->GetExtensions()->Remove(this);
}

void TGIFExtension::SaveToStream(classlib::TStream* Stream)
{
    const uint8_t Intro[2] = {0x21, ExtensionType()};
    Stream->WriteBuffer(Intro, 2);
}

void TGIFExtension::LoadFromStream(classlib::TStream* Stream)
{
    uint8_t Intro[2];
    ReadExact(Stream, Intro, 2);
    // Both the introducer and the label must match this class before any body is read.
    if (Intro[0] != 0x21)
        RaiseGifError(L"Invalid extension introducer");
    if (Intro[1] != ExtensionType())
        RaiseGifError(L"Internal error: Extension Instance does not match Extension Label");
}

// ---- graphic control ----------------------------------------------------------------

TGIFGraphicControlExtension::TGIFGraphicControlExtension(TGIFSubImage* Frame) : TGIFExtension(Frame)
{
    // The first graphic control extension created for a frame becomes its control extension; later
    // ones do not replace it.
    if (Frame && !Frame->GetControlExtension())
        Frame->SetControlExtension(this);
}

TGIFGraphicControlExtension::~TGIFGraphicControlExtension()
{
    // Clears the frame's transparency only if this block's flag was set, and drops the frame's
    // pointer only if it points here.
    if (OwnerFrame) {
        if (GetTransparentFlag())
            OwnerFrame->SetIsTransparent(false);
        if (OwnerFrame->GetControlExtension() == this)
            OwnerFrame->SetControlExtension(nullptr);
    }
}

void TGIFGraphicControlExtension::SetTransparentFlag(bool Value)
{
    // Only bit 0 of the packed byte changes.
    Block[1] = static_cast<uint8_t>(Value ? (Block[1] | 1) : (Block[1] & ~1));
    if (OwnerFrame)
        OwnerFrame->SetIsTransparent(Value);
}

void TGIFGraphicControlExtension::SetTransparentIndex(int Value)
{
    if (OwnerFrame) {
        TGIFColorMap* Map = OwnerFrame->ActiveColorMap();
        // An absent or empty map accepts any index. The value is stored in one byte, so with no
        // map 300 becomes 44; a 16-colour map turns 20 into 0 with a warning.
        if (Map && Map->GetCount() > 0 && Value >= Map->GetCount()) {
            Warning(1, L"Invalid color index");
            Value = 0;
        }
    }
    Block[4] = static_cast<uint8_t>(Value);
}

void TGIFGraphicControlExtension::SaveToStream(classlib::TStream* Stream)
{
    TGIFExtension::SaveToStream(Stream);
    // The six bytes include Block Size and the terminator, so whatever was read is written back.
    Stream->WriteBuffer(Block.data(), 6);
}

void TGIFGraphicControlExtension::LoadFromStream(classlib::TStream* Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    // A short body warns instead of raising, and the transparency is then not passed to the frame.
    if (Stream->Read(Block.data(), 6) != 6) {
        Warning(1, L"Premature end of data");
        return;
    }
    if (GetTransparentFlag() && OwnerFrame)
        OwnerFrame->SetIsTransparent(true);
}

// ---- plain text and comment ----------------------------------------------------------

TGIFTextExtension::TGIFTextExtension(TGIFSubImage* Frame) : TGIFExtension(Frame) {}

void TGIFTextExtension::SaveToStream(classlib::TStream* Stream)
{
    TGIFExtension::SaveToStream(Stream);
    Stream->WriteBuffer(Header.data(), 13);
    WriteTextBlocks(Stream, &Lines);
}

void TGIFTextExtension::LoadFromStream(classlib::TStream* Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    // The 13 header bytes are read raw; the size byte is not checked.
    ReadExact(Stream, Header.data(), 13);
    ReadTextBlocks(Stream, &Lines);
}

void TGIFCommentExtension::SaveToStream(classlib::TStream* Stream)
{
    TGIFExtension::SaveToStream(Stream);
    WriteTextBlocks(Stream, &Lines);
}

void TGIFCommentExtension::LoadFromStream(classlib::TStream* Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    ReadTextBlocks(Stream, &Lines);
}

// ---- application blocks ---------------------------------------------------------------

void TGIFApplicationExtension::SaveToStream(classlib::TStream* Stream)
{
    TGIFExtension::SaveToStream(Stream);
    // Always writes an 11-byte identifier block, whatever size was read.
    WriteStreamByte(Stream, 11);
    Stream->WriteBuffer(Ident.data(), 11);
    SaveData(Stream);
}

void TGIFApplicationExtension::LoadFromStream(classlib::TStream* Stream)
{
    TGIFExtension::LoadFromStream(Stream);
    uint8_t Size = 0;
    ReadExact(Stream, &Size, 1);
    // A 10-byte id gets a zero as its 11th byte and is saved back as 11 bytes. Larger sizes keep
    // the first 11 bytes and skip the rest, at most 244.
    if (Size == 10) {
        ReadExact(Stream, Ident.data(), 10);
        Ident[10] = 0;
    } else if (Size < 10) {
        RaiseGifError(L"Unsupported Application Extension block size");
    } else {
        ReadExact(Stream, Ident.data(), 11);
        if (Size > 11) {
            uint8_t Skip[255];
            ReadExact(Stream, Skip, Size - 11);
        }
    }
    LoadData(Stream);
}

void TGIFUnknownAppExtension::SaveData(classlib::TStream* Stream)
{
    // Blocks are written back byte for byte, then the terminator.
    for (const TGIFBlock& b : RawBlocks) {
        WriteStreamByte(Stream, b.BlockLength);
        if (b.BlockLength)
            Stream->WriteBuffer(b.BlockBytes.data(), b.BlockLength);
    }
    WriteStreamByte(Stream, 0);
}

void TGIFUnknownAppExtension::LoadData(classlib::TStream* Stream)
{
    RawBlocks.clear();
    for (;;) {
        const int Length = ReadStreamByte(Stream);
        // End of data or a 0 length ends the block list.
        if (Length <= 0)
            break;
        TGIFBlock b;
        b.BlockLength = static_cast<uint8_t>(Length);
        b.BlockBytes.assign(Length, 0);
        ReadExact(Stream, b.BlockBytes.data(), Length);
        RawBlocks.push_back(std::move(b));
    }
}

TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage* Frame) : TGIFApplicationExtension(Frame)
{
    std::memcpy(Ident.data(), "NETSCAPE2.0", 11);
}

void TGIFAppExtNSLoop::SaveData(classlib::TStream* Stream)
{
    // E.g. LoopCount 0x0102 is written as 3, 1, 2, 1: size, id 1, then the count low byte first.
    const uint8_t Loop[4] = {3, 1, static_cast<uint8_t>(LoopCount & 0xFF), static_cast<uint8_t>(LoopCount >> 8)};
    Stream->WriteBuffer(Loop, 4);
    // The buffering sub-block (id 2, 32-bit value, low byte first) is written only for a non-zero
    // value.
    if (BufferBytes != 0) {
        const uint8_t Buffer[6] = {5, 2, static_cast<uint8_t>(BufferBytes), static_cast<uint8_t>(BufferBytes >> 8),
                                   static_cast<uint8_t>(BufferBytes >> 16), static_cast<uint8_t>(BufferBytes >> 24)};
        Stream->WriteBuffer(Buffer, 6);
    }
    WriteStreamByte(Stream, 0);
}

void TGIFAppExtNSLoop::LoadData(classlib::TStream* Stream)
{
    // Every loop block (also "ANIMEXTS1.0") is written back as NETSCAPE 2.0.
    std::memcpy(Ident.data(), "NETSCAPE2.0", 11);
    for (;;) {
        const int Length = ReadStreamByte(Stream);
        if (Length <= 0)
            break;
        const int Id = ReadStreamByte(Stream);
        if (Id < 0)
            break;
        int Remaining = Length - 1;
        // Only the low three bits of the id pick the field; any other id is skipped whole through
        // Remaining.
        if ((Id & 7) == 1) {
            // A loop sub-block too short for its 2 count bytes raises; bytes after a known field
            // are skipped.
            if (Remaining < 2)
                RaiseGifError(L"Invalid GIF data");
            uint8_t b[2];
            ReadExact(Stream, b, 2);
            LoopCount = static_cast<uint16_t>(b[0] | (b[1] << 8));
            Remaining -= 2;
        } else if ((Id & 7) == 2) {
            if (Remaining < 4)
                RaiseGifError(L"Invalid GIF data");
            uint8_t b[4];
            ReadExact(Stream, b, 4);
            BufferBytes = uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
            Remaining -= 4;
        }
        if (Remaining > 0) {
            uint8_t Skip[255];
            ReadExact(Stream, Skip, Remaining);
        }
    }
}

// ---- the extension list of a frame ------------------------------------------------------

TGIFExtensionList::TGIFExtensionList(TGIFSubImage* Frame)
    : TGIFList(Frame ? Frame->GetImage() : nullptr), frame_(Frame)
{
}

TGIFExtension* TGIFExtensionList::GetExtension(int Index) const
{
    return static_cast<TGIFExtension*>(GetItem(Index));
}

void TGIFExtensionList::LoadFromStream(classlib::TStream* Stream, TGIFSubImage* Parent)
{
    int b = ReadStreamByte(Stream);
    // End of data before any byte leaves the list empty and rewinds nothing.
    if (b < 0)
        return;
    // 0x2C starts an image and 0x3B ends the file; either one stops the list and is pushed back by
    // the final Seek.
    while (b != 0x2C && b != 0x3B) {
        if (b != 0x21) {
            Warning(1, L"Invalid extension introducer");
            break;
        }
        // Choose the class from the label and, for application blocks, the id.
        const int64_t Pos = Stream->GetPosition();
        const TGIFExtensionClass* Class = nullptr;
        const int Label = ReadStreamByte(Stream);
        if (Label >= 0) {
            Class = FindExtension(static_cast<uint8_t>(Label));
            // Each step may pick a more specific class; a step returning its own class ends the
            // search, and null raises below.
            while (Class && Class->FindExtension) {
                const TGIFExtensionClass* Next = Class->FindExtension(Stream);
                if (Next == Class)
                    break;
                Class = Next;
            }
        }
        Stream->SetPosition(Pos);
        if (!Class)
            RaiseGifError(L"Unknown extension type");
        // One byte back puts the stream on the introducer, which the extension's LoadFromStream
        // reads and checks itself.
        Stream->Seek(-1, classlib::soCurrent);
        // The unique_ptr frees the extension if its load raises; once loaded, the list takes it.
        std::unique_ptr<TGIFExtension> Ext(Class->Create(Parent));
        Ext->LoadFromStream(Stream);
        Add(Ext.release());
        b = ReadStreamByte(Stream);
        // End of data after an extension returns without pushing any byte back.
        if (b < 0)
            return;
    }
    Stream->Seek(-1, classlib::soCurrent);
}

}  // namespace gif
