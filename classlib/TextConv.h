// Conversions between UTF-16 (the library's string type) and byte encodings:
// UTF-8 and the ANSI code page of the system (CP_ACP), and the reading of
// text files that may be in either.
//
// Invalid input never fails: ill-formed UTF-8 and unpaired surrogates are
// replaced with U+FFFD by the system converter; characters that the ANSI code
// page cannot represent become the code page's default character. The
// functions are thread-safe and allocate only the result.
#pragma once

#include <cstddef>
#include <string>

namespace classlib {

std::string WideToUtf8(const std::wstring& s);
std::string WideToUtf8(const wchar_t* s, std::size_t length);
std::wstring Utf8ToWide(const std::string& s);
std::wstring Utf8ToWide(const char* s, std::size_t length);

std::string WideToAnsi(const std::wstring& s);
std::string WideToAnsi(const wchar_t* s, std::size_t length);
std::wstring AnsiToWide(const std::string& s);
std::wstring AnsiToWide(const char* s, std::size_t length);

// The code page of text written in no Unicode encoding: the system's ANSI
// code page, or Windows-1252 where that is UTF-8 itself.
unsigned LegacyCodePage();

// Text without a byte-order mark that is UTF-8 where it can be: when the
// whole text is valid UTF-8 it is read as UTF-8; otherwise line by line
// (each line up to and with its end: CR LF, LF or a lone CR), a line that
// is not valid UTF-8 being read in LegacyCodePage(). So a file saved by an
// editor in UTF-8 and one saved in the system's code page both keep their
// letters, and a line added in the other encoding does not turn the rest
// into stand-in characters, whichever line ends the editor wrote.
std::wstring Utf8OrLegacyToWide(const char* s, std::size_t length);

// The byte order of text without a byte-order mark that is UTF-16, told by
// its first character being plain ASCII (as a list's path, a heading or a
// comment begins): a byte from 1 to 0x7F beside a zero byte, the zero byte
// second in little-endian and first in big-endian order. 8-bit text holds
// no zero byte there. None for anything else, also for fewer than 2 bytes.
enum class TUtf16Order { None, LittleEndian, BigEndian };
TUtf16Order UnmarkedUtf16Order(const char* s, std::size_t length);

}  // namespace classlib
