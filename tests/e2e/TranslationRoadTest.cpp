// A translation beside the program as a user may have made it: the German
// file grown to more than 50,000 lines and saved as UTF-8 without a
// byte-order mark, as current editors save. The program runs from a copy
// of its own in a folder of this test, so the other tests' languages stay
// as they are.
//
// The program keeps its settings under HKCU\Software\Grembolt\Velmo\1.4: the
// key is removed before and after each test so the program starts on its
// defaults. VELMO_E2E_EXE names another Velmo.exe to drive (a Windows path).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

#include "Driver.h"
#include "RoadRun.h"
#include "support/RoundTrip.h"
#include "support/TestSupport.h"

using namespace e2e;

namespace {

std::string ReadBytes(const std::wstring& File)
{
    std::ifstream in(File.c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether Main answers a message within TimeoutMs.
bool Answers(HWND Main, UINT TimeoutMs)
{
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(Main, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, TimeoutMs, &result) != 0;
}

class TranslationRoad : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = L"C:\\velmo-e2e-translation-" + std::to_wstring(::GetCurrentProcessId());
        testsupport::RemoveTree(folder_);
        ::CreateDirectoryW(folder_.c_str(), nullptr);
        ::CreateDirectoryW((folder_ + L"\\Languages").c_str(), nullptr);
        ::CopyFileW(AppExe().c_str(), (folder_ + L"\\Velmo.exe").c_str(), FALSE);
    }
    static void TearDownTestSuite() { testsupport::RemoveTree(folder_); }

    static std::wstring folder_;
    TRoadRun run_;
    TProgram& app = run_.app;
};

std::wstring TranslationRoad::folder_;

// The shipped German texts after 50,000 lines of other keys, without a
// byte-order mark: the window shows within a bound generous for a loaded
// machine, answers from then on, and its buttons show the German letters,
// not their UTF-8 bytes read in the system's code page.
TEST_F(TranslationRoad, LongTranslationWithoutByteOrderMarkShowsAndAnswers)
{
    std::string german = ReadBytes(ProgramFolder() + L"Languages\\Morvane_Ger.txt");
    ASSERT_EQ(german.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the shipped German file has no byte-order mark";
    german.erase(0, 3);
    const std::size_t keys = german.find("\r\nmsg_PrName=");
    ASSERT_NE(keys, std::string::npos);
    ASSERT_LT(german.find("priLangId=07"), keys);
    std::string file = german.substr(0, keys + 2);
    for (int i = 0; i < 50000; ++i)
        file += "strNotiz" + std::to_string(i) + "=Zeile f\xC3\xBCr sp\xC3\xA4ter, Gr\xC3\xB6\xC3\x9F" "e " +
                std::to_string(i) + "\r\n";
    file += german.substr(keys + 2);
    std::ofstream((folder_ + L"\\Languages\\Morvane_Ger.txt").c_str(), std::ios::binary) << file;
    ASSERT_TRUE(StoreLanguage(7));  // German

    double control = testsupport::RoundTripsMs();
    const ULONGLONG begun = ::GetTickCount64();
    std::wstring error;
    ASSERT_TRUE(app.Start(folder_ + L"\\Velmo.exe", error)) << Utf8(error);
    ASSERT_TRUE(Answers(app.Main(), testsupport::PacedBoundMs(20000, control))) << "the window does not answer";
    const ULONGLONG shown = ::GetTickCount64() - begun;
    control = testsupport::ControlAfter(control);
    EXPECT_LT(shown, testsupport::PacedBoundMs(20000, control))
        << "the window took " << shown << " ms to show and answer (control " << control << " ms)";
    // It keeps answering once it is there.
    const DWORD answerMs = testsupport::PacedBoundMs(5000, control);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(Answers(app.Main(), answerMs)) << "the window stopped answering after " << i * 100 << " ms";
        ::Sleep(100);
    }
    Screenshot(L"translation-long-utf8");

    const struct {
        const wchar_t* Control;
        const wchar_t* Key;
    } texts[] = {{L"btnOpen", L"btnOpenList"}, {L"btnCancel", L"btnExit"}};
    for (const auto& t : texts) {
        const std::wstring expected = TranslationText(L"Morvane_Ger.txt", t.Key);
        ASSERT_FALSE(expected.empty()) << Utf8(t.Key);
        std::wstring caption = GetText(run_.Control(t.Control));
        caption.erase(std::remove(caption.begin(), caption.end(), L'&'), caption.end());  // the accelerator mark
        EXPECT_EQ(caption, expected) << Utf8(t.Control);
    }
}

// The text of UTF-8 bytes.
std::wstring FromUtf8(const std::string& Bytes)
{
    std::wstring wide(Bytes.size(), L'\0');
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, Bytes.data(), static_cast<int>(Bytes.size()),
                                                                wide.data(), static_cast<int>(wide.size()))));
    return wide;
}

// Text in code page CodePage.
std::string Encoded(UINT CodePage, const std::wstring& Text)
{
    const int n =
        ::WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CodePage, 0, Text.data(), static_cast<int>(Text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

// The shipped German texts as other editors save them: with lone CR line
// ends and the line of the album list's caption in Windows-1252 (the others
// UTF-8), and in UTF-16 without a byte-order mark. Each time the program
// starts in German, and the caption and the Open button show their German
// letters, the one line's and the others' alike.
TEST_F(TranslationRoad, LoneCRLineEndsAndUnmarkedUTF16KeepTheLetters)
{
    std::string shipped = ReadBytes(ProgramFolder() + L"Languages\\Morvane_Ger.txt");
    ASSERT_EQ(shipped.compare(0, 3, "\xEF\xBB\xBF"), 0) << "the shipped German file has no byte-order mark";
    const std::wstring german = FromUtf8(shipped.substr(3));
    const std::wstring legacyLine = L"msg_Files_for_HTML_Album=";
    std::string crLines;
    for (std::size_t at = 0; at < german.size();) {
        std::size_t end = german.find(L"\r\n", at);
        if (end == std::wstring::npos) end = german.size();
        const std::wstring line = german.substr(at, end - at);
        crLines += Encoded(line.compare(0, legacyLine.size(), legacyLine) == 0 ? 1252 : CP_UTF8, line) + "\r";
        at = end + 2;
    }
    ASSERT_EQ(crLines.find('\n'), std::string::npos);
    std::string utf16;
    for (const wchar_t c : german) utf16 += std::string{static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    const struct {
        const char* Name;
        std::string Bytes;
    } files[] = {{"lone CR, one line in Windows-1252", crLines}, {"UTF-16 without a byte-order mark", utf16}};

    const std::wstring caption = TranslationText(L"Morvane_Ger.txt", L"msg_Files_for_HTML_Album");
    const std::wstring open = TranslationText(L"Morvane_Ger.txt", L"btnOpenList");
    ASSERT_NE(caption.find(L'\u00FC'), std::wstring::npos) << Utf8(caption);  // "für"
    ASSERT_NE(open.find(L'\u00F6'), std::wstring::npos) << Utf8(open);        // "öffnen"
    for (const auto& f : files) {
        SCOPED_TRACE(f.Name);
        std::ofstream((folder_ + L"\\Languages\\Morvane_Ger.txt").c_str(), std::ios::binary) << f.Bytes;
        ASSERT_TRUE(StoreLanguage(7));  // German
        std::wstring error;
        ASSERT_TRUE(app.Start(folder_ + L"\\Velmo.exe", error)) << Utf8(error);
        // Without the accelerator marks the program places.
        const auto unmarked = [](std::wstring Text) {
            Text.erase(std::remove(Text.begin(), Text.end(), L'&'), Text.end());
            return Text;
        };
        EXPECT_EQ(unmarked(app.ComponentText(L"L3")), caption);
        EXPECT_EQ(unmarked(GetText(run_.Control(L"btnOpen"))), open);
        ASSERT_TRUE(app.Close(IDYES, 20000)) << "the program had to be killed";
    }
}

}  // namespace
