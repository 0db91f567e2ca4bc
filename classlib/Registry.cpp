/*
 * Implements TRegistry and TRegIniFile over the Win32 registry calls. TRegistry keeps one open
 * current key with its path; every open resolves its path against the current or root key through
 * BaseKey and, only on success, closes the old key before taking the new one. Value reads and
 * writes go straight to the current key: reads check type and size, and writes all pass through
 * PutData. TRegIniFile maps each section to a subkey of its file key, which SectionScope makes
 * current for one operation and puts back when the scope ends.
 */
#include "classlib/Registry.h"

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <utility>

#include "classlib/Exceptions.h"

namespace classlib {

namespace {

// A 64-bit program reads the 64-bit view; a 32-bit one keeps its own view.
#ifdef _WIN64
constexpr REGSAM kView = KEY_WOW64_64KEY;
#else
// Zero adds no view flag to the access masks it is OR-ed into below.
constexpr REGSAM kView = 0;
#endif

// Closes an opened key when it leaves scope.
class KeyHolder {
public:
    KeyHolder() = default;
    ~KeyHolder()
    {
        // A null handle means the open failed or was never tried, so there is nothing to close.
        if (key_)
            RegCloseKey(key_);
    }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    // Out hands the address of the held handle to a Reg*Ex call that fills it; the holder must be
    // empty then, or the earlier handle would be overwritten without being closed.
    HKEY* Out() { return &key_; }
    HKEY Get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Raised by the typed reads when the key or value is missing, or the value has the wrong registry
// type or the wrong size.
[[noreturn]] void InvalidType(const std::wstring& name)
{
    throw ERegistryException(L"Invalid data type for '" + name + L"'");
}

// Raised by ReadBinaryData when the buffer is negative or smaller than the value, or when the
// second query fails.
[[noreturn]] void GetFailed(const std::wstring& name)
{
    throw ERegistryException(L"Failed to get data for '" + name + L"'");
}

// Maps the registry's type codes onto TRegDataType; REG_QWORD, REG_MULTI_SZ, REG_NONE and every
// other code come out as rdUnknown.
TRegDataType ToDataType(DWORD type)
{
    switch (type) {
    case REG_SZ:
        return rdString;
    case REG_EXPAND_SZ:
        return rdExpandString;
    case REG_DWORD:
        return rdInteger;
    case REG_BINARY:
        return rdBinary;
    default:
        return rdUnknown;
    }
}

// Deletes Sub below Base together with everything below it.
bool DeleteTree(HKEY base, const std::wstring& sub)
{
    {
        // The key is opened in its own block so the holder closes it before RegDeleteKeyExW runs
        // below; a key that cannot be opened is still tried for deletion, which succeeds only if
        // it has no subkeys.
        KeyHolder key;
        if (RegOpenKeyExW(base, sub.c_str(), 0, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | kView, key.Out()) ==
            ERROR_SUCCESS) {
            // Names are collected first and deleted afterwards, because deleting while enumerating
            // by index would shift later subkeys down and skip some.
            std::vector<std::wstring> children;
            wchar_t name[256];
            for (DWORD i = 0;; ++i) {
                // len is reset before each call since RegEnumKeyExW overwrites it with the length
                // it stored; 256 covers a 255-character key name plus its null.
                DWORD len = 256;
                LONG r = RegEnumKeyExW(key.Get(), i, name, &len, nullptr, nullptr, nullptr, nullptr);
                // Any result other than success, ERROR_NO_MORE_ITEMS included, ends the
                // enumeration.
                if (r != ERROR_SUCCESS)
                    break;
                children.emplace_back(name, len);
            }
            // Children are deleted depth first through the opened key; their results are ignored,
            // so a child that stays makes the final delete of Sub fail and the function return
            // false.
            for (const std::wstring& child : children)
                DeleteTree(key.Get(), child);
        }
    }
    // kView selects the same registry view the open above used.
    return RegDeleteKeyExW(base, sub.c_str(), kView, 0) == ERROR_SUCCESS;
}

}  // namespace

// The access mask is used by OpenKey, CreateKey and section creation; KeyExists and section reads
// open with KEY_READ instead.
TRegistry::TRegistry(REGSAM Access) : access_(Access) {}

// Closing on destruction flushes the key first when LazyWrite is off.
TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::SetRootKey(HKEY Value)
{
    // The current key belongs to the old root, so it is closed (and flushed if LazyWrite is off)
    // before the root changes.
    CloseKey();
    rootKey_ = Value;
}

HKEY TRegistry::BaseKey(const std::wstring& Key, std::wstring& SubPath) const
{
    // A leading backslash selects the root key even while a key is open; every leading and
    // trailing backslash is then stripped, so "\Software\App\" gives SubPath "Software\App" from
    // the root, and a key made only of backslashes gives an empty SubPath.
    bool fromRoot = !Key.empty() && Key[0] == L'\\';
    size_t first = Key.find_first_not_of(L'\\');
    size_t last = Key.find_last_not_of(L'\\');
    SubPath = first == std::wstring::npos ? std::wstring() : Key.substr(first, last - first + 1);
    // With no open key, relative and rooted paths both start from the root key.
    return (!fromRoot && currentKey_) ? currentKey_ : rootKey_;
}

void TRegistry::SwapCurrentKey(HKEY& Key, std::wstring& Path)
{
    // Only handle and path change places; nothing is closed, so the caller owns whichever handle
    // it gets back.
    std::swap(currentKey_, Key);
    std::swap(currentPath_, Path);
}

bool TRegistry::OpenKey(const std::wstring& Key, bool CanCreate)
{
    std::wstring sub;
    HKEY base = BaseKey(Key, sub);
    HKEY key = nullptr;
    // CanCreate also creates missing keys along the path; both calls OR kView into the access
    // mask.
    LONG r = CanCreate ? RegCreateKeyExW(base, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_ | kView,
                                         nullptr, &key, nullptr)
                       : RegOpenKeyExW(base, sub.c_str(), 0, access_ | kView, &key);
    // The result is kept for GetLastResult whether or not the call succeeded.
    lastResult_ = r;
    // On failure the current key and path stay as they were; the out handle was not filled, so
    // nothing is left open.
    if (r != ERROR_SUCCESS)
        return false;
    std::wstring path = sub;
    // The new path extends the current one only when the key was opened relative to it; an empty
    // sub reopens the current key under the same path, and a rooted open starts the path afresh.
    if (base == currentKey_ && currentKey_ && !currentPath_.empty())
        path = sub.empty() ? currentPath_ : currentPath_ + L"\\" + sub;
    // The old key is closed only after the new one opened, so a relative open from it could still
    // work; closing also clears currentPath_, which is why path was built first.
    CloseKey();
    currentKey_ = key;
    currentPath_ = std::move(path);
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::wstring& Key)
{
    // Modes go from the widest to the narrowest, so a key that denies KEY_READ can still be opened
    // with the rights a reader is granted, down to querying values alone.
    static const REGSAM kReadModes[] = {KEY_READ, STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS,
                                        KEY_QUERY_VALUE};
    // access_ is restored after each attempt, so the object's mask is unchanged whatever the
    // outcome; lastResult_ holds the result of the last mode tried.
    REGSAM saved = access_;
    for (REGSAM mode : kReadModes) {
        access_ = mode;
        bool ok = OpenKey(Key, false);
        access_ = saved;
        if (ok)
            return true;
    }
    return false;
}

void TRegistry::CloseKey()
{
    // Nothing open makes this a no-op, so it may be called repeatedly, as the destructor,
    // SetRootKey and OpenKey do.
    if (!currentKey_)
        return;
    // RegFlushKey waits until the key's changes are written; it runs only when LazyWrite is false,
    // and it defaults to true.
    if (!lazyWrite_)
        RegFlushKey(currentKey_);
    RegCloseKey(currentKey_);
    currentKey_ = nullptr;
    currentPath_.clear();
}

bool TRegistry::KeyExists(const std::wstring& Key)
{
    std::wstring sub;
    HKEY base = BaseKey(Key, sub);
    KeyHolder key;
    // The probe is opened with KEY_READ regardless of access_ and closed by the holder; the
    // current key is untouched.
    LONG r = RegOpenKeyExW(base, sub.c_str(), 0, KEY_READ | kView, key.Out());
    // A key we may not read still exists.
    return r == ERROR_SUCCESS || r == ERROR_ACCESS_DENIED;
}

bool TRegistry::CreateKey(const std::wstring& Key)
{
    std::wstring sub;
    HKEY base = BaseKey(Key, sub);
    KeyHolder key;
    // The created key is held only for this call and closed on return, so the current key does not
    // change; a key that already exists counts as success.
    if (RegCreateKeyExW(base, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access_ | kView, nullptr, key.Out(),
                        nullptr) != ERROR_SUCCESS)
        throw ERegistryException(L"Failed to create key " + Key);
    return true;
}

bool TRegistry::DeleteKey(const std::wstring& Key)
{
    std::wstring sub;
    HKEY base = BaseKey(Key, sub);
    if (sub.empty())  // never the base key itself
        return false;
    // Every subkey is removed first, then Sub itself; the result is whether Sub was deleted.
    return DeleteTree(base, sub);
}

void TRegistry::GetKeyNames(std::vector<std::wstring>& Names)
{
    // The list is cleared first, so it stays empty when no key is open or the key has no subkeys.
    Names.clear();
    if (!currentKey_)
        return;
    wchar_t name[256];  // key names are at most 255 characters
    for (DWORD i = 0;; ++i) {
        // len goes back to the buffer size before each call because the call replaces it with the
        // name's length.
        DWORD len = 256;
        if (RegEnumKeyExW(currentKey_, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        Names.emplace_back(name, len);
    }
}

void TRegistry::GetValueNames(std::vector<std::wstring>& Names)
{
    Names.clear();
    if (!currentKey_)
        return;
    // One heap buffer for the longest possible name is reused for every index; len is reset each
    // time for the same reason as in GetKeyNames.
    std::vector<wchar_t> name(16384);  // value names are at most 16383 characters
    for (DWORD i = 0;; ++i) {
        DWORD len = static_cast<DWORD>(name.size());
        // Null type and data ask only for the name; the loop stops at the first failure of any
        // kind.
        if (RegEnumValueW(currentKey_, i, name.data(), &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        Names.emplace_back(name.data(), len);
    }
}

bool TRegistry::ValueExists(const std::wstring& Name)
{
    // An empty Name asks for the key's default (unnamed) value.
    return currentKey_ &&
           RegQueryValueExW(currentKey_, Name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(const std::wstring& Name)
{
    // Without an open key the result is false and no call is made.
    return currentKey_ && RegDeleteValueW(currentKey_, Name.c_str()) == ERROR_SUCCESS;
}

TRegDataType TRegistry::GetDataType(const std::wstring& Name)
{
    DWORD type = 0;
    // A missing key or value and any query failure report rdUnknown, the same as an unrecognised
    // type.
    if (!currentKey_ || RegQueryValueExW(currentKey_, Name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
        return rdUnknown;
    return ToDataType(type);
}

int TRegistry::GetDataSize(const std::wstring& Name)
{
    DWORD size = 0;
    if (!currentKey_ || RegQueryValueExW(currentKey_, Name.c_str(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return -1;
    // The size is in bytes and includes any terminating null a string value was stored with.
    return static_cast<int>(size);
}

int32_t TRegistry::ReadInteger(const std::wstring& Name)
{
    // size starts at four bytes: a larger value makes the query fail with ERROR_MORE_DATA and a
    // smaller one leaves size below four, so both raise InvalidType, as do a missing value and a
    // missing key.
    DWORD type = 0, size = sizeof(int32_t);
    int32_t value = 0;
    if (!currentKey_ || RegQueryValueExW(currentKey_, Name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                         &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(int32_t))
        InvalidType(Name);
    return value;
}

// Any non-zero REG_DWORD reads as true; ReadInteger raises for anything else.
bool TRegistry::ReadBool(const std::wstring& Name) { return ReadInteger(Name) != 0; }

std::wstring TRegistry::ReadString(const std::wstring& Name)
{
    // Without an open key this gives an empty string rather than raising, unlike the other typed
    // reads.
    if (!currentKey_)
        return {};
    for (;;) {
        // The first query asks only for type and byte size, so the buffer can be sized to the
        // value.
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(currentKey_, Name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return {};
        // The type is checked before the data is read, and again after, since the value may be
        // replaced in between.
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            InvalidType(Name);
        // One extra zero-filled wchar_t guarantees a terminator when the stored string lacks one,
        // and an odd byte count is rounded down; for size 10 the buffer holds 6 units and offers
        // 12 bytes.
        std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        LONG r = RegQueryValueExW(currentKey_, Name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                  &got);
        if (r == ERROR_MORE_DATA)
            continue;  // the value grew in between
        if (r != ERROR_SUCCESS)
            return {};
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            InvalidType(Name);
        // got is the byte count actually stored; the string is cut at its first null, dropping the
        // stored terminator and anything after an embedded one.
        std::wstring result(buffer.data(), got / sizeof(wchar_t));
        size_t nul = result.find(L'\0');
        if (nul != std::wstring::npos)
            result.resize(nul);
        return result;
    }
}

double TRegistry::ReadFloat(const std::wstring& Name)
{
    // As with ReadInteger, only a REG_BINARY of exactly eight bytes passes, which is what
    // WriteFloat stores.
    DWORD type = 0, size = sizeof(double);
    double value = 0;
    if (!currentKey_ || RegQueryValueExW(currentKey_, Name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                         &size) != ERROR_SUCCESS ||
        type != REG_BINARY || size != sizeof(double))
        InvalidType(Name);
    return value;
}

int TRegistry::ReadBinaryData(const std::wstring& Name, void* Buffer, int BufSize)
{
    DWORD type = 0, size = 0;
    // The size query comes first, and a missing key or value raises InvalidType here rather than
    // GetFailed.
    if (!currentKey_ || RegQueryValueExW(currentKey_, Name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        InvalidType(Name);
    TRegDataType kind = ToDataType(type);
    // rdUnknown is let through, so REG_NONE, REG_QWORD and other unmapped types can be read as raw
    // bytes.
    if (kind != rdBinary && kind != rdUnknown)
        InvalidType(Name);
    // A negative BufSize or a buffer smaller than the value fails before any bytes are copied.
    if (BufSize < 0 || size > static_cast<DWORD>(BufSize))
        GetFailed(Name);
    DWORD got = static_cast<DWORD>(BufSize);
    if (RegQueryValueExW(currentKey_, Name.c_str(), nullptr, &type, static_cast<BYTE*>(Buffer), &got) !=
        ERROR_SUCCESS)
        GetFailed(Name);
    // got is the number of bytes written to Buffer, never more than BufSize.
    return static_cast<int>(got);
}

void TRegistry::PutData(const std::wstring& Name, const void* Data, DWORD Size, DWORD Type)
{
    // Without an open key the code is ERROR_INVALID_HANDLE, carried in the exception like a system
    // error.
    const LONG r = currentKey_ ? RegSetValueExW(currentKey_, Name.c_str(), 0, Type, static_cast<const BYTE*>(Data), Size)
                               : ERROR_INVALID_HANDLE;
    if (r != ERROR_SUCCESS)
        throw ERegistryException(L"Failed to set data for '" + Name + L"'", L"", static_cast<unsigned long>(r));
}

void TRegistry::WriteInteger(const std::wstring& Name, int32_t Value)
{
    // The 32-bit integer is stored as REG_DWORD in machine byte order.
    PutData(Name, &Value, sizeof(Value), REG_DWORD);
}

void TRegistry::WriteBool(const std::wstring& Name, bool Value) { WriteInteger(Name, Value ? 1 : 0); }

void TRegistry::WriteString(const std::wstring& Name, const std::wstring& Value)
{
    // The size counts the terminating null, so the value reads back unchanged through ReadString;
    // "abc" is stored as 8 bytes.
    PutData(Name, Value.c_str(), static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)), REG_SZ);
}

void TRegistry::WriteExpandString(const std::wstring& Name, const std::wstring& Value)
{
    // Stored unexpanded; the type only marks it for expansion by whoever reads it.
    PutData(Name, Value.c_str(), static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t)), REG_EXPAND_SZ);
}

void TRegistry::WriteFloat(const std::wstring& Name, double Value)
{
    PutData(Name, &Value, sizeof(Value), REG_BINARY);
}

void TRegistry::WriteBinaryData(const std::wstring& Name, const void* Buffer, int BufSize)
{
    // A negative size is refused here, before the cast could turn it into a huge DWORD.
    if (BufSize < 0)
        throw ERegistryException(L"Failed to set data for '" + Name + L"'");
    PutData(Name, Buffer, static_cast<DWORD>(BufSize), REG_BINARY);
}

// ---------------------------------------------------------------------------

// Makes a section (subkey of the file key) the current key for the lifetime
// of the scope; an empty section is the file key itself.
struct TRegIniFile::SectionScope {
    SectionScope(TRegIniFile& ini, const std::wstring& section, bool create) : ini_(ini)
    {
        // The file key is whatever the constructor's OpenKey made current; if that failed, ok_
        // stays false and the caller gives the default or raises.
        HKEY file = ini.GetCurrentKey();
        if (!file)
            return;
        // An empty section uses the file key itself: nothing is opened or swapped.
        if (section.empty()) {
            ok_ = true;
            return;
        }
        std::wstring sub = section;
        // Leading backslashes are stripped so the section is always opened below the file key;
        // trailing ones are left to the system.
        while (!sub.empty() && sub.front() == L'\\')
            sub.erase(0, 1);
        // Writes create the section with the object's access mask; reads only open it with
        // KEY_READ, so reading never creates a section.
        LONG r = create ? RegCreateKeyExW(file, sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                          ini.GetAccess() | kView, nullptr, &key_, nullptr)
                        : RegOpenKeyExW(file, sub.c_str(), 0, KEY_READ | kView, &key_);
        if (r != ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        // The section's path is built before the swap so GetCurrentPath reports it while the
        // section is current; the swap leaves the file key and its path in key_ and path_.
        path_ = ini.GetCurrentPath() + L"\\" + sub;
        ini_.SwapCurrentKey(key_, path_);
        swapped_ = true;
        ok_ = true;
    }
    ~SectionScope()
    {
        // Swapping back makes the file key current again and puts the section's handle into key_,
        // which is then closed; when no swap happened key_ is null.
        if (swapped_)
            ini_.SwapCurrentKey(key_, path_);
        if (key_)
            RegCloseKey(key_);
    }
    SectionScope(const SectionScope&) = delete;
    SectionScope& operator=(const SectionScope&) = delete;

    TRegIniFile& ini_;
    // Holds the opened section key until the swap, the file key while the section is current, and
    // the section key again after the destructor swaps back.
    HKEY key_ = nullptr;
    std::wstring path_;
    bool swapped_ = false;
    // True when the operation may go ahead: the file key is open and the section, if named, was
    // opened or created.
    bool ok_ = false;
};

TRegIniFile::TRegIniFile(const std::wstring& FileName, REGSAM Access) : TRegistry(Access), fileName_(FileName)
{
    // The file key is opened from the root key and created when missing; a failure is not raised
    // but leaves no current key, so later reads give their defaults and writes raise.
    OpenKey(FileName, true);
}

std::wstring TRegIniFile::ReadString(const std::wstring& Section, const std::wstring& Ident,
                                     const std::wstring& Default)
{
    SectionScope scope(*this, Section, false);
    if (!scope.ok_)
        return Default;
    // Only string values are read here; a REG_DWORD stored under the name gives Default rather
    // than its number.
    TRegDataType type = GetDataType(Ident);
    if (type != rdString && type != rdExpandString)
        return Default;
    return TRegistry::ReadString(Ident);
}

int32_t TRegIniFile::ReadInteger(const std::wstring& Section, const std::wstring& Ident, int32_t Default)
{
    SectionScope scope(*this, Section, false);
    if (!scope.ok_)
        return Default;
    // Integers are accepted as REG_DWORD or as decimal text, the form WriteInteger writes.
    switch (GetDataType(Ident)) {
    case rdInteger:
        return TRegistry::ReadInteger(Ident);
    case rdString:
    case rdExpandString: {
        std::wstring text = TRegistry::ReadString(Ident);
        // Spaces and tabs around the number are ignored; a text made only of them gives Default.
        size_t first = text.find_first_not_of(L" \t");
        size_t last = text.find_last_not_of(L" \t");
        if (first == std::wstring::npos)
            return Default;
        text = text.substr(first, last - first + 1);
        wchar_t* end = nullptr;
        // errno is cleared so an ERANGE from wcstoll is not confused with a stale value.
        errno = 0;
        long long value = std::wcstoll(text.c_str(), &end, 10);
        // The whole trimmed text must be consumed and fit in 32 bits: " 42" gives 42, while "42x",
        // "0x10" and "3000000000" give Default.
        if (errno != 0 || end != text.c_str() + text.size() || value < INT32_MIN || value > INT32_MAX)
            return Default;
        return static_cast<int32_t>(value);
    }
    default:
        return Default;
    }
}

bool TRegIniFile::ReadBool(const std::wstring& Section, const std::wstring& Ident, bool Default)
{
    // Default goes in as 1 or 0 so a missing value comes back as Default; any non-zero number,
    // such as "-1", reads as true.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TRegIniFile::WriteString(const std::wstring& Section, const std::wstring& Ident, const std::wstring& Value)
{
    // create is true, so a missing section key is made before the value is written.
    SectionScope scope(*this, Section, true);
    // Fails only when the file key is not open or the section could not be created.
    if (!scope.ok_)
        throw ERegistryException(L"Failed to set data for '" + Ident + L"'");
    TRegistry::WriteString(Ident, Value);
}

void TRegIniFile::WriteInteger(const std::wstring& Section, const std::wstring& Ident, int32_t Value)
{
    // Written as decimal text, so a later ReadInteger finds a string and parses it back.
    WriteString(Section, Ident, std::to_wstring(Value));
}

void TRegIniFile::WriteBool(const std::wstring& Section, const std::wstring& Ident, bool Value)
{
    WriteString(Section, Ident, Value ? L"1" : L"0");
}

}  // namespace classlib
