// Settings: defaults, registry round trip, fallback rules and the language
// value, all on a private registry key.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Settings.h"
#include "classlib/Registry.h"
#include "classlib/SysUtils.h"
#include "tests/app/TestRegistryKey.h"
#include "tests/support/TestSupport.h"

using album::TProgramEnvironment;
using album::TSettings;
using classlib::TRegistry;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    SettingsTest()
    {
        env_.ProgramFile = dir_.File(L"Velmo.exe");
        env_.DocumentsFolder = dir_.Path();
        env_.ScreenWidth = 1024;
        env_.ScreenHeight = 768;
        defaultOutput_ = env_.DefaultOutputFolder();
        outputExisted_ = classlib::DirectoryExists(defaultOutput_);
    }
    ~SettingsTest() override
    {
        // The default album folder lies in the test's documents folder;
        // remove it when a test made it (it is empty then).
        if (!outputExisted_) ::RemoveDirectoryW(defaultOutput_.c_str());
    }

    TSettings Make() const { return TSettings(key_.Places(), env_); }

    // Custom() stored, then one value spoiled by Spoil as a hand in the
    // registry would; false when the store failed.
    bool StoreCustomSpoiled(void (*Spoil)(TRegistry&)) const
    {
        if (!Custom().Writeini()) return false;
        TRegistry reg;
        key_.OpenUser(reg);
        Spoil(reg);
        return true;
    }

    // Settings with every value away from its default, folders existing.
    TSettings Custom() const
    {
        TSettings s = Make();
        s.BckgrCol = 0x010203;
        s.CellCol = 0x040506;
        s.TxtCol = 0x070809;
        s.FNCol = 0x0A0B0C;
        s.FNBckgrCol = 0x0D0E0F;
        s.MaxTh = 200;
        s.MaxImg = 800;
        s.ColumnsNr = 3;
        s.RowsNr = 5;
        s.ResizeImg = false;
        s.L2 = 11;
        s.T2 = 12;
        s.W2 = 13;
        s.H2 = 14;
        s.WindowLeft = -5;
        s.WindowTop = 20;
        s.WindowWidth = 700;
        s.WindowHeight = 500;
        s.OutputFolder = outDir_;
        s.InputFolder = inDir_;
        s.AlbumName = L"Ferien Ägäis";
        s.S_indx = L"Seite $p/$t";
        s.S_img = L"Bild $p/$t";
        return s;
    }

    static void ExpectDefaults(const TSettings& s, const TProgramEnvironment& env)
    {
        EXPECT_EQ(s.BckgrCol, 0xC08000);
        EXPECT_EQ(s.CellCol, 0xFDAB00);
        EXPECT_EQ(s.TxtCol, 0xFFFFFF);
        EXPECT_EQ(s.FNCol, 0xFFFF00);
        EXPECT_EQ(s.FNBckgrCol, 0x956500);
        EXPECT_EQ(s.MaxTh, 140);
        EXPECT_EQ(s.MaxImg, 1000);
        EXPECT_EQ(s.ColumnsNr, 6);
        EXPECT_EQ(s.RowsNr, 4);
        EXPECT_TRUE(s.ResizeImg);
        EXPECT_EQ(s.L2 | s.T2 | s.W2 | s.H2, 0);
        EXPECT_EQ(s.WindowLeft, 100);
        EXPECT_EQ(s.WindowTop, 100);
        EXPECT_EQ(s.WindowWidth, env.ScreenWidth - 200);
        EXPECT_EQ(s.WindowHeight, env.ScreenHeight - 200);
        EXPECT_EQ(s.OutputFolder, classlib::IncludeTrailingPathDelimiter(env.DocumentsFolder) + L"Albums_HTML\\");
        EXPECT_EQ(s.InputFolder, classlib::ExtractFilePath(env.ProgramFile));
        EXPECT_EQ(s.AlbumName, L"Album1");
    }

    // Every value of Read is that of Expected.
    static void ExpectSame(const TSettings& Read, const TSettings& Expected)
    {
        for (classlib::TColor TSettings::*colour : {&TSettings::BckgrCol, &TSettings::CellCol, &TSettings::TxtCol,
                                                    &TSettings::FNCol, &TSettings::FNBckgrCol})
            EXPECT_EQ(Read.*colour, Expected.*colour);
        for (int32_t TSettings::*number :
             {&TSettings::MaxTh, &TSettings::MaxImg, &TSettings::ColumnsNr, &TSettings::RowsNr, &TSettings::L2,
              &TSettings::T2, &TSettings::W2, &TSettings::H2, &TSettings::WindowLeft, &TSettings::WindowTop,
              &TSettings::WindowWidth, &TSettings::WindowHeight})
            EXPECT_EQ(Read.*number, Expected.*number);
        EXPECT_EQ(Read.ResizeImg, Expected.ResizeImg);
        for (std::wstring TSettings::*text : {&TSettings::OutputFolder, &TSettings::InputFolder, &TSettings::AlbumName,
                                              &TSettings::S_indx, &TSettings::S_img})
            EXPECT_EQ(Read.*text, Expected.*text);
    }

    testsupport::TestRegistryKey key_;
    testsupport::TempDir dir_;
    TProgramEnvironment env_;
    std::wstring defaultOutput_;
    bool outputExisted_ = false;
    std::wstring outDir_ = dir_.File(L"out");
    std::wstring inDir_ = dir_.File(L"in");
};

TEST_F(SettingsTest, FirstStartGivesDefaultsAndMakesTheAlbumFolder)
{
    TSettings s = Make();
    s.Readini();
    ExpectDefaults(s, env_);
    EXPECT_EQ(s.S_indx, L"Index $p of $t");
    EXPECT_EQ(s.S_img, L"Image $p of $t");
    EXPECT_TRUE(s.StrLanguage.empty());
    EXPECT_TRUE(classlib::DirectoryExists(defaultOutput_));

    TRegistry reg;
    EXPECT_TRUE(reg.OpenKeyReadOnly(key_.Places().User.Key)) << "the per-user key is created";
}

TEST_F(SettingsTest, WriteThenReadRoundTripsAll23Values)
{
    ASSERT_TRUE(classlib::CreateDir(outDir_));
    ASSERT_TRUE(classlib::CreateDir(inDir_));
    const TSettings written = Custom();
    ASSERT_TRUE(written.Writeini());

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(key_.Places().User.Key));
    std::vector<std::wstring> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names.size(), 23u);
    EXPECT_EQ(reg.GetDataType(L"ResizeImg"), classlib::rdInteger);
    EXPECT_EQ(reg.ReadInteger(L"CellCol"), 0x040506);
    EXPECT_EQ(reg.ReadString(L"AlbumFolder"), L"Ferien Ägäis");
    reg.CloseKey();

    TSettings s = Make();
    s.Readini();
    EXPECT_EQ(s.BckgrCol, written.BckgrCol);
    EXPECT_EQ(s.CellCol, written.CellCol);
    EXPECT_EQ(s.TxtCol, written.TxtCol);
    EXPECT_EQ(s.FNCol, written.FNCol);
    EXPECT_EQ(s.FNBckgrCol, written.FNBckgrCol);
    EXPECT_EQ(s.MaxTh, 200);
    EXPECT_EQ(s.MaxImg, 800);
    EXPECT_EQ(s.ColumnsNr, 3);
    EXPECT_EQ(s.RowsNr, 5);
    EXPECT_FALSE(s.ResizeImg);
    EXPECT_EQ(s.L2, 11);
    EXPECT_EQ(s.T2, 12);
    EXPECT_EQ(s.W2, 13);
    EXPECT_EQ(s.H2, 14);
    EXPECT_EQ(s.WindowLeft, -5);
    EXPECT_EQ(s.WindowTop, 20);
    EXPECT_EQ(s.WindowWidth, 700);
    EXPECT_EQ(s.WindowHeight, 500);
    EXPECT_EQ(s.OutputFolder, outDir_);
    EXPECT_EQ(s.InputFolder, inDir_);
    EXPECT_EQ(s.AlbumName, L"Ferien Ägäis");
    EXPECT_EQ(s.S_indx, L"Seite $p/$t");
    EXPECT_EQ(s.S_img, L"Bild $p/$t");
}

// One broken value discards everything read before it, geometry and folders
// included.
TEST_F(SettingsTest, BrokenValueFallsBackToAllDefaults)
{
    ASSERT_TRUE(classlib::CreateDir(outDir_));
    ASSERT_TRUE(classlib::CreateDir(inDir_));
    struct Case {
        const wchar_t* what;
        void (*spoil)(TRegistry&);
    };
    const Case cases[] = {
        {L"missing last integer", [](TRegistry& r) { r.DeleteValue(L"T"); }},
        {L"missing Boolean", [](TRegistry& r) { r.DeleteValue(L"ResizeImg"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
        ASSERT_TRUE(StoreCustomSpoiled(c.spoil));
        TSettings s = Custom();
        s.Readini();
        ExpectDefaults(s, env_);
        EXPECT_EQ(s.S_indx, L"Index $p of $t");
    }
}

// A value stored with another type than this program writes (a hand in the
// registry) takes its own default; every other value is read as stored,
// and the close writes the default in the right type with the others as
// they were.
TEST_F(SettingsTest, MistypedValueTakesItsDefaultAlone)
{
    ASSERT_TRUE(classlib::CreateDir(outDir_));
    ASSERT_TRUE(classlib::CreateDir(inDir_));
    struct Case {
        const wchar_t* what;
        void (*spoil)(TRegistry&);
        void (*expect)(TSettings&, const TSettings& Defaults);
    };
    const Case cases[] = {
        {L"MaxTh as text", [](TRegistry& r) { r.WriteString(L"MaxTh", L"abc"); },
         [](TSettings& e, const TSettings& d) { e.MaxTh = d.MaxTh; }},
        {L"colour as text", [](TRegistry& r) { r.WriteString(L"CellCol", L"red"); },
         [](TSettings& e, const TSettings& d) { e.CellCol = d.CellCol; }},
        {L"Boolean as binary",
         [](TRegistry& r) {
             const char one = 1;
             r.WriteBinaryData(L"ResizeImg", &one, 1);
         },
         [](TSettings& e, const TSettings& d) { e.ResizeImg = d.ResizeImg; }},
        {L"width as 64 bits",
         [](TRegistry& r) {
             const unsigned long long w = 900;
             ::RegSetValueExW(r.GetCurrentKey(), L"W", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&w), sizeof(w));
         },
         [](TSettings& e, const TSettings& d) { e.WindowWidth = d.WindowWidth; }},
        {L"album folder as a number", [](TRegistry& r) { r.WriteInteger(L"OutputFolder", 7); },
         [](TSettings& e, const TSettings& d) { e.OutputFolder = d.OutputFolder; }},
        {L"album name as a number", [](TRegistry& r) { r.WriteInteger(L"AlbumFolder", 7); },
         [](TSettings& e, const TSettings& d) { e.AlbumName = d.AlbumName; }},
    };
    TSettings defaults = Make();
    defaults.SetDefaults();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what, c.what + wcslen(c.what)));
        ASSERT_TRUE(StoreCustomSpoiled(c.spoil));
        TSettings s = Make();
        s.Readini();
        TSettings expected = Custom();
        c.expect(expected, defaults);
        ExpectSame(s, expected);

        // The close stores what was read, every value in its own type.
        ASSERT_TRUE(s.Writeini());
        TSettings reread = Make();
        reread.Readini();
        ExpectSame(reread, expected);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKeyReadOnly(key_.Places().User.Key));
        EXPECT_EQ(reg.GetDataType(L"MaxTh"), classlib::rdInteger);
        EXPECT_EQ(reg.GetDataType(L"OutputFolder"), classlib::rdString);
    }
}

// A settings key the user may read but not write: the values are read as
// stored (and the language chosen before is found); the close's writing
// fails with the system's reason and leaves the stored values as they were.
TEST_F(SettingsTest, ReadOnlyKeyIsReadAndAFailedWriteSaysWhy)
{
    ASSERT_TRUE(classlib::CreateDir(outDir_));
    ASSERT_TRUE(classlib::CreateDir(inDir_));
    const TSettings written = Custom();
    ASSERT_TRUE(written.Writeini());
    ASSERT_TRUE(written.StoreLanguageId(25));
    {
        const testsupport::TReadOnlyKey readOnly(key_.Places().User);
        ASSERT_TRUE(readOnly.Applied()) << "the key's rights could not be set";

        TSettings s = Make();
        s.Readini();
        ExpectSame(s, written);
        EXPECT_EQ(s.SettleLanguageId(), 25);

        s.MaxTh = 300;
        s.AlbumName = L"Changed";
        unsigned long error = 0;
        EXPECT_FALSE(s.Writeini(&error));
        EXPECT_EQ(error, static_cast<unsigned long>(ERROR_ACCESS_DENIED));
        EXPECT_FALSE(s.StoreLanguageId(7));
    }
    TSettings after = Make();
    after.Readini();
    ExpectSame(after, written);

    // Without any key to write to, the reason is the one of the opening.
    album::TSettingsPlaces places = key_.Places();
    places.User.Root = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7FFF0001));
    unsigned long error = 0;
    EXPECT_FALSE(TSettings(places, env_).Writeini(&error));
    EXPECT_NE(error, 0u);
}

// Sizes and grid values the options dialog would not allow (saved by an
// older version, or edited by hand), too large or too small down to zero
// and below, are held to the dialog's ranges when read; every other value,
// colours, folders, window places and templates included, is kept as
// stored, and the close writes the held value and all the others back.
TEST_F(SettingsTest, SizesPastTheDialogsRangesAreHeldToThem)
{
    struct Case {
        const wchar_t* name;
        int32_t stored;
        int32_t read;
        int32_t TSettings::*field;
    };
    const Case cases[] = {
        {L"MaxTh", 60000, 400, &TSettings::MaxTh},
        {L"MaxTh", 401, 400, &TSettings::MaxTh},
        {L"MaxTh", 400, 400, &TSettings::MaxTh},
        {L"MaxTh", 10, 50, &TSettings::MaxTh},
        {L"MaxTh", 50, 50, &TSettings::MaxTh},
        {L"MaxTh", 0, 50, &TSettings::MaxTh},
        {L"MaxTh", -2147483647 - 1, 50, &TSettings::MaxTh},
        {L"MaxImg", 2000000000, 5000, &TSettings::MaxImg},
        {L"MaxImg", 5001, 5000, &TSettings::MaxImg},
        {L"MaxImg", 49, 50, &TSettings::MaxImg},
        {L"MaxImg", 0, 50, &TSettings::MaxImg},
        {L"MaxImg", -1, 50, &TSettings::MaxImg},
        {L"ColumnsNr", 150, 20, &TSettings::ColumnsNr},
        {L"ColumnsNr", 40000, 20, &TSettings::ColumnsNr},  // 200,000 thumbnails a page as stored
        {L"ColumnsNr", 21, 20, &TSettings::ColumnsNr},
        {L"ColumnsNr", 1, 2, &TSettings::ColumnsNr},
        {L"ColumnsNr", 0, 2, &TSettings::ColumnsNr},
        {L"RowsNr", 100, 20, &TSettings::RowsNr},
        {L"RowsNr", 1, 2, &TSettings::RowsNr},
        {L"RowsNr", -2, 2, &TSettings::RowsNr},
        {L"RowsNr", 20, 20, &TSettings::RowsNr},
    };
    ASSERT_TRUE(classlib::CreateDir(outDir_));
    ASSERT_TRUE(classlib::CreateDir(inDir_));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)) + " = " + std::to_string(c.stored));
        const TSettings written = Custom();
        ASSERT_TRUE(written.Writeini());
        {
            TRegistry reg;
            key_.OpenUser(reg);
            reg.WriteInteger(c.name, c.stored);
        }
        TSettings s = Make();
        s.Readini();
        TSettings expected = Custom();
        expected.*c.field = c.read;
        ExpectSame(s, expected);

        // The close: what was read goes back, the held value as held.
        ASSERT_TRUE(s.Writeini());
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKeyReadOnly(key_.Places().User.Key));
        EXPECT_EQ(reg.ReadInteger(c.name), c.read);
        reg.CloseKey();
        TSettings reread = Make();
        reread.Readini();
        ExpectSame(reread, expected);
    }
}

TEST_F(SettingsTest, VanishedFoldersAreReplacedOrIgnored)
{
    ASSERT_TRUE(Custom().Writeini());  // neither folder exists
    TSettings s = Make();
    s.Readini();
    EXPECT_EQ(s.OutputFolder, defaultOutput_);
    EXPECT_TRUE(classlib::DirectoryExists(defaultOutput_));
    EXPECT_FALSE(classlib::DirectoryExists(outDir_)) << "the old output folder is not recreated";
    EXPECT_TRUE(s.InputFolder.empty());
    EXPECT_EQ(s.MaxTh, 200) << "the other values are kept";
    EXPECT_EQ(s.AlbumName, L"Ferien Ägäis");
}

TEST_F(SettingsTest, TemplatesFollowTheMachineLanguageOnlyForDefaults)
{
    struct Case {
        const wchar_t* strLanguage;
        const wchar_t* indx;
        const wchar_t* img;
    };
    const Case cases[] = {
        {L"de_07", L"Vorschau $p von $t", L"Bild $p von $t"},
        {L"ru_25", L"Индекс $p из $t", L"Фотография $p из $t"},
        {L"fr_12", L"Index $p of $t", L"Image $p of $t"},
        {L"DE_07", L"Index $p of $t", L"Image $p of $t"},
    };
    for (const Case& c : cases) {
        testsupport::TestRegistryKey key;
        key.SetMachineString(L"StrLanguage", c.strLanguage);
        TSettings s(key.Places(), env_);
        s.Readini();
        EXPECT_EQ(s.StrLanguage, c.strLanguage);
        EXPECT_EQ(s.S_indx, c.indx);
        EXPECT_EQ(s.S_img, c.img);
    }

    // Stored templates win over the machine language.
    key_.SetMachineString(L"StrLanguage", L"ru_25");
    ASSERT_TRUE(classlib::CreateDir(outDir_));
    ASSERT_TRUE(Custom().Writeini());
    TSettings s = Make();
    s.Readini();
    EXPECT_EQ(s.S_indx, L"Seite $p/$t");
    EXPECT_EQ(s.S_img, L"Bild $p/$t");
}

TEST_F(SettingsTest, UnopenableUserKeyUsesDefaultsAndWritesNothing)
{
    album::TSettingsPlaces places = key_.Places();
    // A root that is no open key: nothing below it can be opened or created.
    places.User.Root = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7FFF0001));
    TSettings s(places, env_);
    s.Readini();
    ExpectDefaults(s, env_);
    EXPECT_FALSE(s.Writeini());
    EXPECT_FALSE(s.StoreLanguageId(7));
    EXPECT_EQ(s.SettleLanguageId(), album::kEnglishLangId);
}

TEST_F(SettingsTest, LanguageIdIsSettledFromUserThenMachineValue)
{
    struct Case {
        const wchar_t* strLanguage;  // nullptr: absent
        int storedLanguage;          // -1: absent
        int expected;
        int storedAfter;  // -1: still absent
    };
    const Case cases[] = {
        {nullptr, -1, 9, -1},       // nothing known: English
        {L"de_07", -1, 7, 7},       // first start: seeded from the machine value
        {L"ru_25", -1, 25, 25},
        {L"de_7", -1, 7, 7},        // characters 4 and 5 are "7"
        {L"xx_ab", -1, 9, -1},      // not a number: English, nothing stored
        {L"", -1, 9, -1},
        {L"de_07", 12, 12, 12},     // the user's choice wins
        {nullptr, 0, 9, 0},         // a stored 0 means English
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        testsupport::TestRegistryKey key;
        if (c.strLanguage) key.SetMachineString(L"StrLanguage", c.strLanguage);
        TSettings s(key.Places(), env_);
        if (c.storedLanguage >= 0) {
            ASSERT_TRUE(s.StoreLanguageId(c.storedLanguage));
        }
        EXPECT_EQ(s.SettleLanguageId(), c.expected);
        TRegistry reg;
        key.OpenUser(reg);
        if (c.storedAfter < 0) {
            EXPECT_FALSE(reg.ValueExists(L"Language"));
        } else {
            EXPECT_EQ(reg.ReadInteger(L"Language"), c.storedAfter);
        }
    }

    // A "Language" value of another type cannot be read: English.
    TRegistry reg;
    key_.OpenUser(reg);
    reg.WriteString(L"Language", L"7");
    EXPECT_EQ(Make().SettleLanguageId(), album::kEnglishLangId);
}

}  // namespace

TEST(ProgramEnvironment, DefaultAlbumFolderIsUnderTheDocuments)
{
    struct Case {
        const wchar_t* documents;
        const wchar_t* want;
    } cases[] = {
        {L"C:\\Users\\ann\\Documents", L"C:\\Users\\ann\\Documents\\Albums_HTML\\"},
        {L"D:\\Docs\\", L"D:\\Docs\\Albums_HTML\\"},
        {L"", L"E:\\Albums_HTML\\"},  // no documents folder: the program's drive
    };
    for (const Case& c : cases) {
        TProgramEnvironment env;
        env.ProgramFile = L"E:\\Tools\\Velmo\\Velmo.exe";
        env.DocumentsFolder = c.documents;
        EXPECT_EQ(c.want, env.DefaultOutputFolder()) << c.documents;
    }
    // The running program names the user's documents folder, never a drive
    // root.
    TProgramEnvironment current = TProgramEnvironment::Current();
    ASSERT_FALSE(current.DocumentsFolder.empty());
    EXPECT_NE(classlib::ExtractFileDrive(current.ProgramFile) + L"\\Albums_HTML\\", current.DefaultOutputFolder());
}
