#include "app/Settings.h"

#include <algorithm>
#include <vector>

#include <shlobj.h>

#include "classlib/Exceptions.h"
#include "classlib/Registry.h"
#include "classlib/SysUtils.h"

namespace album {

using classlib::TRegistry;

// --- TProgramEnvironment

TProgramEnvironment TProgramEnvironment::Current()
{
    TProgramEnvironment env;
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) break;
        if (n < buf.size()) {
            env.ProgramFile.assign(buf.data(), n);
            break;
        }
        if (buf.size() >= 32768) break;
        buf.resize(buf.size() * 2);
    }
    wchar_t documents[MAX_PATH] = {};
    if (SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, documents)))
        env.DocumentsFolder = documents;
    env.ScreenWidth = ::GetSystemMetrics(SM_CXSCREEN);
    env.ScreenHeight = ::GetSystemMetrics(SM_CYSCREEN);
    return env;
}

std::wstring TProgramEnvironment::ProgramFolder() const { return classlib::ExtractFilePath(ProgramFile); }

std::wstring TProgramEnvironment::DefaultOutputFolder() const
{
    // A program under a drive mapped to a whole file system (a shared or
    // emulated root) would otherwise make albums at that root.
    if (!DocumentsFolder.empty())
        return classlib::IncludeTrailingPathDelimiter(DocumentsFolder) + L"Albums_HTML\\";
    return classlib::ExtractFileDrive(ProgramFile) + L"\\Albums_HTML\\";
}

// --- language texts

int LanguageNumber(const std::wstring& StrLanguage)
{
    return classlib::StrToIntDef(classlib::Copy(StrLanguage, 4, 2), 0);
}

std::wstring DefaultIndexTemplate(const std::wstring& StrLanguage)
{
    if (StrLanguage == L"de_07") return L"Vorschau $p von $t";
    if (StrLanguage == L"ru_25") return L"Индекс $p из $t";
    return L"Index $p of $t";
}

std::wstring DefaultImageTemplate(const std::wstring& StrLanguage)
{
    if (StrLanguage == L"de_07") return L"Bild $p von $t";
    if (StrLanguage == L"ru_25") return L"Фотография $p из $t";
    return L"Image $p of $t";
}

// --- TSettings

TSettings::TSettings(TSettingsPlaces Places, TProgramEnvironment Env)
    : places_(std::move(Places)), env_(std::move(Env))
{
}

void TSettings::SetDefaults()
{
    BckgrCol = 0xC08000;
    CellCol = 0xFDAB00;
    TxtCol = 0xFFFFFF;
    FNCol = 0xFFFF00;
    FNBckgrCol = 0x956500;
    MaxTh = 140;
    MaxImg = 1000;
    ColumnsNr = 6;
    RowsNr = 4;
    ResizeImg = true;
    L2 = T2 = W2 = H2 = 0;
    WindowLeft = 100;
    WindowTop = 100;
    WindowWidth = env_.ScreenWidth - 200;
    WindowHeight = env_.ScreenHeight - 200;
    OutputFolder = env_.DefaultOutputFolder();
    InputFolder = env_.ProgramFolder();
    AlbumName = L"Album1";
    S_indx = DefaultIndexTemplate(StrLanguage);
    S_img = DefaultImageTemplate(StrLanguage);
}

namespace {

// How one value was found.
enum class TValueState { Read, Missing, WrongType };

TValueState ValueState(TRegistry& Reg, const std::wstring& Name, DWORD Type, DWORD Size)
{
    DWORD type = 0, size = 0;
    const LONG r = ::RegQueryValueExW(Reg.GetCurrentKey(), Name.c_str(), nullptr, &type, nullptr, &size);
    if (r == ERROR_FILE_NOT_FOUND) return TValueState::Missing;
    if (r != ERROR_SUCCESS) return TValueState::WrongType;
    if (type == Type && (Size == 0 || size == Size)) return TValueState::Read;
    // A string value may be stored with variables to expand.
    if (Type == REG_SZ && type == REG_EXPAND_SZ) return TValueState::Read;
    return TValueState::WrongType;
}

// Reads the integer Name into Value. A value of another type leaves Value
// as it is (its default); a missing one is counted in Missing.
void ReadIntegerValue(TRegistry& Reg, const wchar_t* Name, int32_t& Value, int& Missing)
{
    switch (ValueState(Reg, Name, REG_DWORD, sizeof(DWORD))) {
    case TValueState::Read:
        try {
            Value = Reg.ReadInteger(Name);
        } catch (const classlib::ERegistryException&) {
            // Changed in between by another program: the default stays.
        }
        break;
    case TValueState::Missing: ++Missing; break;
    case TValueState::WrongType: break;
    }
}

// Reads the string Name into Value as ReadIntegerValue does; a missing
// string reads as empty.
void ReadStringValue(TRegistry& Reg, const wchar_t* Name, std::wstring& Value)
{
    switch (ValueState(Reg, Name, REG_SZ, 0)) {
    case TValueState::Read:
        try {
            Value = Reg.ReadString(Name);
        } catch (const classlib::ERegistryException&) {
        }
        break;
    case TValueState::Missing: Value.clear(); break;
    case TValueState::WrongType: break;
    }
}

// The integer values, by their names in the registry (the Boolean
// "ResizeImg" goes apart).
struct TIntegerValue {
    const wchar_t* Name;
    int32_t TSettings::*Field;
};
constexpr TIntegerValue kIntegerValues[] = {
    {L"BckgrCol", &TSettings::BckgrCol},
    {L"CellCol", &TSettings::CellCol},
    {L"TxtCol", &TSettings::TxtCol},
    {L"FNCol", &TSettings::FNCol},
    {L"FNBckgrCol", &TSettings::FNBckgrCol},
    {L"MaxTh", &TSettings::MaxTh},
    {L"MaxImg", &TSettings::MaxImg},
    {L"ColumnsNr", &TSettings::ColumnsNr},
    {L"RowsNr", &TSettings::RowsNr},
    {L"W", &TSettings::WindowWidth},
    {L"H", &TSettings::WindowHeight},
    {L"L", &TSettings::WindowLeft},
    {L"T", &TSettings::WindowTop},
    {L"W2", &TSettings::W2},
    {L"H2", &TSettings::H2},
    {L"L2", &TSettings::L2},
    {L"T2", &TSettings::T2},
};

}  // namespace

bool TSettings::ReadUserValues(TRegistry& Reg)
{
    // Every value starts at its default and is read on its own: a value of
    // another type than this program writes (a hand in the registry) keeps
    // its default alone. A missing integer or Boolean (a first start, or an
    // older version that wrote fewer values) makes the whole set the
    // defaults instead: its values were never all stored together.
    SetDefaults();
    int missing = 0;
    for (const TIntegerValue& value : kIntegerValues) ReadIntegerValue(Reg, value.Name, this->*value.Field, missing);
    int32_t resize = ResizeImg ? 1 : 0;
    ReadIntegerValue(Reg, L"ResizeImg", resize, missing);
    if (missing > 0) return false;
    // Sizes and grid values the options dialog would not allow (an older
    // version, a hand in the registry) are held to its ranges, from below as
    // from above: one such value does not cost the other settings, and the
    // build always has at least one thumbnail per page and boxes of a usable
    // size (a page of huge thumbnails would be millions of pixels tall).
    MaxTh = std::clamp(MaxTh, kThumbSizeRange.Min, kThumbSizeRange.Max);
    MaxImg = std::clamp(MaxImg, kImageSizeRange.Min, kImageSizeRange.Max);
    ColumnsNr = std::clamp(ColumnsNr, kGridRange.Min, kGridRange.Max);
    RowsNr = std::clamp(RowsNr, kGridRange.Min, kGridRange.Max);
    ResizeImg = resize != 0;

    std::wstring output;
    ReadStringValue(Reg, L"OutputFolder", output);
    ReadStringValue(Reg, L"S_indx", S_indx);
    ReadStringValue(Reg, L"S_img", S_img);
    OutputFolder = classlib::DirectoryExists(output) ? output : env_.DefaultOutputFolder();
    classlib::CreateDir(OutputFolder);

    std::wstring input;
    ReadStringValue(Reg, L"InputFolder", input);
    InputFolder = classlib::DirectoryExists(input) ? input : std::wstring();

    ReadStringValue(Reg, L"AlbumFolder", AlbumName);
    return true;
}

void TSettings::Readini()
{
    StrLanguage.clear();
    {
        TRegistry machine(KEY_READ);
        machine.SetRootKey(places_.Machine.Root);
        if (machine.OpenKeyReadOnly(places_.Machine.Key)) {
            try {
                StrLanguage = machine.ReadString(L"StrLanguage");
            } catch (const classlib::ERegistryException&) {
                // A value of another type is no language text.
                StrLanguage.clear();
            }
            machine.CloseKey();
        }
    }

    // Reading asks for read access only: a key the user may read but not
    // write still gives its values.
    TRegistry reg(KEY_READ);
    reg.SetRootKey(places_.User.Root);
    bool opened = reg.OpenKeyReadOnly(places_.User.Key);
    if (!opened) {
        // A first start: the key is made for the values of the close.
        TRegistry maker;
        maker.SetRootKey(places_.User.Root);
        if (maker.OpenKey(places_.User.Key, true)) maker.CloseKey();
        opened = reg.OpenKeyReadOnly(places_.User.Key);
    }
    bool useDefaults = true;
    if (opened) {
        useDefaults = !ReadUserValues(reg);
        reg.CloseKey();
    }
    if (useDefaults) {
        SetDefaults();
        classlib::CreateDir(OutputFolder);
    }
}

bool TSettings::Writeini(unsigned long* Error) const
{
    if (Error) *Error = 0;
    TRegistry reg;
    reg.SetRootKey(places_.User.Root);
    if (!reg.OpenKey(places_.User.Key, true)) {
        if (Error) *Error = reg.GetLastResult();
        return false;
    }
    // Every value is tried, whatever became of the one before it; the
    // first failure's reason is the one reported.
    unsigned long first = 0;
    const auto put = [&](auto Write) {
        try {
            Write();
        } catch (const classlib::ERegistryException& e) {
            if (first == 0) first = e.SystemCode() != 0 ? e.SystemCode() : ERROR_WRITE_FAULT;
        }
    };
    const auto putInteger = [&](const wchar_t* Name, int32_t Value) { put([&] { reg.WriteInteger(Name, Value); }); };
    const auto putString = [&](const wchar_t* Name, const std::wstring& Value) {
        put([&] { reg.WriteString(Name, Value); });
    };
    for (const TIntegerValue& value : kIntegerValues) putInteger(value.Name, this->*value.Field);
    put([&] { reg.WriteBool(L"ResizeImg", ResizeImg); });
    putString(L"InputFolder", InputFolder);
    putString(L"OutputFolder", OutputFolder);
    putString(L"AlbumFolder", AlbumName);
    putString(L"S_indx", S_indx);
    putString(L"S_img", S_img);
    reg.CloseKey();
    if (Error) *Error = first;
    return first == 0;
}

int TSettings::SettleLanguageId() const
{
    int id = kEnglishLangId;
    bool stored = false;
    {
        // Read access is enough to find the user's choice.
        TRegistry reg(KEY_READ);
        reg.SetRootKey(places_.User.Root);
        if (reg.OpenKeyReadOnly(places_.User.Key) && reg.ValueExists(L"Language")) {
            stored = true;
            try {
                id = reg.ReadInteger(L"Language");
            } catch (const classlib::Exception&) {
                id = 0;
            }
        }
    }
    if (!stored) {
        TRegistry machine(KEY_READ);
        machine.SetRootKey(places_.Machine.Root);
        if (machine.OpenKeyReadOnly(places_.Machine.Key) && machine.ValueExists(L"StrLanguage")) {
            try {
                id = LanguageNumber(machine.ReadString(L"StrLanguage"));
            } catch (const classlib::Exception&) {
                id = 0;
            }
            // Seeded for the next start; a key that can't be written keeps
            // the language of this start all the same.
            if (id != 0) StoreLanguageId(id);
        }
    }
    return id == 0 ? kEnglishLangId : id;
}

bool TSettings::StoreLanguageId(int Id) const
{
    TRegistry reg;
    reg.SetRootKey(places_.User.Root);
    if (!reg.OpenKey(places_.User.Key, true)) return false;
    try {
        reg.WriteInteger(L"Language", Id);
    } catch (const classlib::ERegistryException&) {
        return false;
    }
    return true;
}

}  // namespace album
