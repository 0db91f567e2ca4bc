// AVI files edited for the tests of the AVI reader and of the loads of
// video frames. Header-only: only test programs that link the class library
// include it.
#pragma once

#include <windows.h>
#include <vfw.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "classlib/Streams.h"

namespace testsupport {

// Writes to Target a copy of the AVI file Source whose video stream holds
// no frame: every chunk of its 'movi' list and its index become filler
// chunks of the same sizes, and its main header and first stream header
// count no frame and announce no index. False (Target not written) when
// Source has no main header, stream header or 'movi' list.
inline bool WriteEmptyStreamAvi(const std::wstring& Source, const std::wstring& Target)
{
    classlib::TMemoryStream copy;
    copy.LoadFromFile(Source);
    auto* bytes = static_cast<uint8_t*>(copy.GetMemory());
    const size_t size = static_cast<size_t>(copy.GetSize());
    if (size < 12 || std::memcmp(bytes, "RIFF", 4) != 0)
        return false;
    auto le32 = [bytes](size_t At) {
        uint32_t v = 0;
        std::memcpy(&v, bytes + At, 4);
        return v;
    };
    auto is = [bytes](size_t At, const char* Id) { return std::memcmp(bytes + At, Id, 4) == 0; };
    size_t avih = 0, strh = 0;  // where the headers' data start (0: not met)
    bool movi = false;
    // The chunks of the lists met, as [start, end, inside 'movi'].
    struct TSpan {
        size_t Start, End;
        bool Frames;
    };
    TSpan spans[8];
    int depth = 0;
    spans[depth++] = {12, std::min<size_t>(size, 8 + size_t(le32(4))), false};
    while (depth > 0) {
        TSpan& span = spans[depth - 1];
        if (span.Start + 8 > span.End) {
            --depth;
            continue;
        }
        const size_t at = span.Start, length = le32(at + 4);
        if (length > span.End - at - 8)
            return false;
        span.Start = at + 8 + length + (length & 1);
        if (is(at, "LIST") && length >= 4) {
            const bool frames = is(at + 8, "movi");
            movi = movi || frames;
            if (depth == 8)
                return false;
            spans[depth++] = {at + 12, at + 8 + length, frames};
        } else if (span.Frames || is(at, "idx1")) {
            std::memcpy(bytes + at, "JUNK", 4);
        } else if (is(at, "avih") && length >= 20 && avih == 0) {
            avih = at + 8;
        } else if (is(at, "strh") && length >= 36 && strh == 0) {
            strh = at + 8;
        }
    }
    if (avih == 0 || strh == 0 || !movi)
        return false;
    const uint32_t none = 0;
    const uint32_t flags = le32(avih + 12) & ~uint32_t(0x30);  // neither an index nor its use
    std::memcpy(bytes + avih + 12, &flags, 4);
    std::memcpy(bytes + avih + 16, &none, 4);  // the main header's frame count
    std::memcpy(bytes + strh + 32, &none, 4);  // the stream's length
    copy.SaveToFile(Target);
    return true;
}

// Writes Target through the platform's own AVI library: one 4 x 4 24-bit
// video stream at 25 frames per second, its format set and no frame
// written. False when the library or a step of the writing fails. The
// library is loaded by name, so that no import library is needed; its
// initialisation is balanced here.
inline bool WritePlatformEmptyAvi(const std::wstring& Target)
{
    HMODULE m = LoadLibraryW(L"avifil32.dll");
    if (!m)
        return false;
    auto get = [m](auto& Slot, const char* Name) {
        Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(
            reinterpret_cast<void*>(GetProcAddress(m, Name)));
        return Slot != nullptr;
    };
    decltype(&::AVIFileInit) init = nullptr;
    decltype(&::AVIFileExit) leave = nullptr;
    decltype(&::AVIFileOpenW) open = nullptr;
    decltype(&::AVIFileCreateStreamW) create = nullptr;
    decltype(&::AVIStreamSetFormat) format = nullptr;
    decltype(&::AVIStreamRelease) releaseStream = nullptr;
    decltype(&::AVIFileRelease) releaseFile = nullptr;
    bool ok = get(init, "AVIFileInit") & get(leave, "AVIFileExit") & get(open, "AVIFileOpenW") &
              get(create, "AVIFileCreateStreamW") & get(format, "AVIStreamSetFormat") &
              get(releaseStream, "AVIStreamRelease") & get(releaseFile, "AVIFileRelease");
    if (ok) {
        init();
        PAVIFILE file = nullptr;
        ok = open(&file, Target.c_str(), OF_CREATE | OF_WRITE, nullptr) == 0 && file;
        if (ok) {
            AVISTREAMINFOW info{};
            info.fccType = streamtypeVIDEO;
            info.fccHandler = mmioFOURCC('D', 'I', 'B', ' ');
            info.dwScale = 1;
            info.dwRate = 25;
            info.dwSuggestedBufferSize = 48;
            SetRect(&info.rcFrame, 0, 0, 4, 4);
            PAVISTREAM stream = nullptr;
            ok = create(file, &stream, &info) == 0 && stream;
            if (ok) {
                BITMAPINFOHEADER header{};
                header.biSize = sizeof(header);
                header.biWidth = 4;
                header.biHeight = 4;
                header.biPlanes = 1;
                header.biBitCount = 24;
                header.biCompression = BI_RGB;
                header.biSizeImage = 48;
                ok = format(stream, 0, &header, sizeof(header)) == 0;
                releaseStream(stream);
            }
            releaseFile(file);
        }
        leave();
    }
    FreeLibrary(m);
    return ok;
}

}  // namespace testsupport
