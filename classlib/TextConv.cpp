#include "classlib/TextConv.h"

#include <windows.h>

namespace classlib {

namespace {

// The Win32 converters take int lengths; longer texts are converted in
// pieces that do not split a UTF-16 surrogate pair or a UTF-8 sequence.
constexpr std::size_t kChunk = 1u << 28;

void AppendNarrow(UINT codePage, const wchar_t* s, std::size_t length, std::string& out)
{
    if (length == 0) return;
    int n = ::WideCharToMultiByte(codePage, 0, s, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0) return;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::WideCharToMultiByte(codePage, 0, s, static_cast<int>(length), out.data() + at, n, nullptr, nullptr);
}

void AppendWide(UINT codePage, const char* s, std::size_t length, std::wstring& out)
{
    if (length == 0) return;
    int n = ::MultiByteToWideChar(codePage, 0, s, static_cast<int>(length), nullptr, 0);
    if (n <= 0) return;
    std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    ::MultiByteToWideChar(codePage, 0, s, static_cast<int>(length), out.data() + at, n);
}

std::string ToNarrow(UINT codePage, const wchar_t* s, std::size_t length)
{
    std::string out;
    while (length > 0) {
        std::size_t part = length;
        if (part > kChunk) {
            part = kChunk;
            // Do not end a piece on a high surrogate.
            if (s[part - 1] >= 0xD800 && s[part - 1] <= 0xDBFF) --part;
        }
        AppendNarrow(codePage, s, part, out);
        s += part;
        length -= part;
    }
    return out;
}

// The length of a piece of UTF-8 text of at most Length bytes that is
// followed by the start of a sequence (Length itself when s[Length] begins
// one): the piece is backed up over the continuation bytes at its end.
std::size_t Utf8Piece(const char* s, std::size_t Length)
{
    std::size_t back = 0;
    while (back < 3 && (static_cast<unsigned char>(s[Length - back]) & 0xC0) == 0x80) ++back;
    return Length - back;
}

std::wstring ToWide(UINT codePage, const char* s, std::size_t length)
{
    std::wstring out;
    while (length > 0) {
        std::size_t part = length;
        if (part > kChunk) {
            part = kChunk;
            if (codePage == CP_UTF8) {
                part = Utf8Piece(s, part);
            } else {
                // Walk the characters so a double-byte pair is never split.
                std::size_t i = 0;
                while (i < kChunk) {
                    std::size_t step = ::IsDBCSLeadByte(static_cast<BYTE>(s[i])) ? 2 : 1;
                    if (i + step > kChunk) break;
                    i += step;
                }
                part = i;
            }
        }
        AppendWide(codePage, s, part, out);
        s += part;
        length -= part;
    }
    return out;
}

bool IsValidUtf8(const char* s, std::size_t length)
{
    while (length > 0) {
        const std::size_t part = length > kChunk ? Utf8Piece(s, kChunk) : length;
        if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, static_cast<int>(part), nullptr, 0) <= 0)
            return false;
        s += part;
        length -= part;
    }
    return true;
}

}  // namespace

std::string WideToUtf8(const std::wstring& s) { return ToNarrow(CP_UTF8, s.data(), s.size()); }
std::string WideToUtf8(const wchar_t* s, std::size_t length) { return ToNarrow(CP_UTF8, s, length); }
std::wstring Utf8ToWide(const std::string& s) { return ToWide(CP_UTF8, s.data(), s.size()); }
std::wstring Utf8ToWide(const char* s, std::size_t length) { return ToWide(CP_UTF8, s, length); }

std::string WideToAnsi(const std::wstring& s) { return ToNarrow(CP_ACP, s.data(), s.size()); }
std::string WideToAnsi(const wchar_t* s, std::size_t length) { return ToNarrow(CP_ACP, s, length); }
std::wstring AnsiToWide(const std::string& s) { return ToWide(CP_ACP, s.data(), s.size()); }
std::wstring AnsiToWide(const char* s, std::size_t length) { return ToWide(CP_ACP, s, length); }

unsigned LegacyCodePage() { return ::GetACP() == CP_UTF8 ? 1252u : CP_ACP; }

std::wstring Utf8OrLegacyToWide(const char* s, std::size_t length)
{
    if (IsValidUtf8(s, length)) return ToWide(CP_UTF8, s, length);
    // CR and LF are the same bytes in both encodings and never part of
    // another character, so a line is one encoding's or the other's.
    const UINT legacy = LegacyCodePage();
    std::wstring out;
    out.reserve(length);
    for (std::size_t at = 0; at < length;) {
        std::size_t end = at;
        while (end < length && s[end] != '\r' && s[end] != '\n') ++end;
        if (end < length && s[end] == '\r') ++end;
        if (end < length && s[end] == '\n') ++end;
        const std::size_t count = end - at;
        out += ToWide(IsValidUtf8(s + at, count) ? CP_UTF8 : legacy, s + at, count);
        at = end;
    }
    return out;
}

TUtf16Order UnmarkedUtf16Order(const char* s, std::size_t length)
{
    if (length < 2) return TUtf16Order::None;
    const auto first = static_cast<unsigned char>(s[0]), second = static_cast<unsigned char>(s[1]);
    if (first != 0 && first < 0x80 && second == 0) return TUtf16Order::LittleEndian;
    if (first == 0 && second != 0 && second < 0x80) return TUtf16Order::BigEndian;
    return TUtf16Order::None;
}

}  // namespace classlib
