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

}  // namespace
