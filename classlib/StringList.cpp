/*
 * Implements the string-list classes declared in StringList.h. TStrings builds editing, name=value
 * lookup, line text, delimited text and file/stream I/O on top of a few virtual primitives
 * (GetCount, Get, Put, Insert, Delete, Clear, GetObjects, PutObject), and TStringList supplies
 * these over a vector of string/object pairs. Edits of a TStringList pass through Changing and
 * Changed, which fire the events only while the update count from BeginUpdate/EndUpdate is zero,
 * so the composite TStrings operations wrap themselves in a TStringsUpdate to report once.
 * CompareStrings feeds IndexOf, Find, sorted insertion and QuickSort. Loading reads all bytes,
 * decodes them by byte-order mark or the caller's rule and hands the text to SetText; saving runs
 * the reverse through EncodeText.
 */
#include "classlib/StringList.h"

#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <utility>

#include "classlib/SysUtils.h"
#include "classlib/TextConv.h"

namespace classlib {

namespace {

// A text larger than this cannot be held by a list indexed with 32-bit ints.
constexpr int64_t kMaxTextBytes = INT32_MAX;

// Returns -1, 0 or 1. When case-sensitive, std::wstring::compare on code units is clamped, so L"a"
// against L"b" gives -1. Otherwise CompareStringOrdinal runs with its ignore-case flag, and its
// CSTR_LESS_THAN/CSTR_EQUAL/CSTR_GREATER_THAN results minus CSTR_EQUAL map to -1/0/1.
int CompareOrdinal(const std::wstring& s1, const std::wstring& s2, bool ignoreCase)
{
    if (!ignoreCase) {
        int c = s1.compare(s2);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    int r = ::CompareStringOrdinal(s1.data(), static_cast<int>(s1.size()), s2.data(),
                                   static_cast<int>(s2.size()), TRUE);
    return r - CSTR_EQUAL;
}

// The system's text for an error code, without the trailing line break and
// period, so that it can end a sentence of ours.
std::wstring SystemMessage(DWORD code)
{
    std::wstring msg = SysErrorMessage(code);
    while (!msg.empty() && (msg.back() <= L' ' || msg.back() == L'.')) msg.pop_back();
    // An empty system text still yields a readable reason, such as "System error 5" for code 5.
    if (msg.empty()) msg = L"System error " + std::to_wstring(code);
    return msg;
}

// Owns a file handle from CreateFileW.
class FileHandle {
public:
    explicit FileHandle(HANDLE h) : h_(h) {}
    ~FileHandle()
    {
        if (Valid()) ::CloseHandle(h_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    // Both INVALID_HANDLE_VALUE (what CreateFileW returns on failure) and null count as no handle,
    // so the destructor closes only a real one.
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Get() const { return h_; }

private:
    HANDLE h_;
};

}  // namespace

// ---------------------------------------------------------------- TStrings

void TStrings::Error(const wchar_t* Format, int Data)
{
    // Formats Data into a fixed 256-unit buffer, where swprintf cuts longer text, and raises it as
    // EStringListError; this function never returns.
    wchar_t text[256];
    std::swprintf(text, sizeof(text) / sizeof(text[0]), Format, Data);
    throw EStringListError(text);
}

int TStrings::Add(const std::wstring& S)
{
    // The index is taken before Insert, so it is the new string's position when appending at
    // Count.
    int index = GetCount();
    Insert(index, S);
    return index;
}

int TStrings::AddObject(const std::wstring& S, TObject* AObject)
{
    // Uses the index returned by the virtual Add, so on a list that places strings elsewhere the
    // object still lands with its string.
    int index = Add(S);
    PutObject(index, AObject);
    return index;
}

void TStrings::InsertObject(int Index, const std::wstring& S, TObject* AObject)
{
    Insert(Index, S);
    PutObject(Index, AObject);
}

void TStrings::Exchange(int Index1, int Index2)
{
    // The update scope turns the four edits into one notification. s1 and o1 are copied first
    // because Put and PutObject on Index1 overwrite them.
    TStringsUpdate update(*this);
    std::wstring s1 = Get(Index1);
    TObject* o1 = GetObjects(Index1);
    Put(Index1, Get(Index2));
    PutObject(Index1, GetObjects(Index2));
    Put(Index2, s1);
    PutObject(Index2, o1);
}

void TStrings::Move(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex) return;
    TStringsUpdate update(*this);
    std::wstring s = Get(CurIndex);
    TObject* o = GetObjects(CurIndex);
    // The object is detached before Delete so that a list owning its objects does not delete it.
    // InsertObject then stores it at NewIndex, counted after the removal.
    PutObject(CurIndex, nullptr);
    Delete(CurIndex);
    InsertObject(NewIndex, s, o);
}

void TStrings::AddStrings(const TStrings* Strings)
{
    TStringsUpdate update(*this);
    int count = Strings->GetCount();  // fixed first: Strings may be this list
    for (int i = 0; i < count; ++i) AddObject(Strings->Get(i), Strings->GetObjects(i));
}

void TStrings::Assign(const TPersistent* Source)
{
    if (auto* source = dynamic_cast<const TStrings*>(Source)) {
        // Self-assignment returns early, because Clear would otherwise empty the source before
        // AddStrings reads it.
        if (source == this) return;
        TStringsUpdate update(*this);
        Clear();
        delimiter_ = source->delimiter_;
        quoteChar_ = source->quoteChar_;
        nameValueSeparator_ = source->nameValueSeparator_;
        AddStrings(source);
        return;
    }
    TPersistent::Assign(Source);
}

int TStrings::IndexOf(const std::wstring& S) const
{
    // Linear scan with the virtual CompareStrings; -1 when absent or the list is empty.
    for (int i = 0, n = GetCount(); i < n; ++i)
        if (CompareStrings(Get(i), S) == 0) return i;
    return -1;
}

int TStrings::IndexOfName(const std::wstring& Name) const
{
    for (int i = 0, n = GetCount(); i < n; ++i) {
        std::wstring s = Get(i);
        // Only the text before the first separator is the name, so "a=b=c" has the name "a";
        // strings without a separator never match.
        size_t p = s.find(nameValueSeparator_);
        if (p != std::wstring::npos && CompareStrings(s.substr(0, p), Name) == 0) return i;
    }
    return -1;
}

int TStrings::IndexOfObject(const TObject* AObject) const
{
    for (int i = 0, n = GetCount(); i < n; ++i)
        if (GetObjects(i) == AObject) return i;
    return -1;
}

std::wstring TStrings::GetNames(int Index) const
{
    std::wstring s = Get(Index);
    size_t p = s.find(nameValueSeparator_);
    return p == std::wstring::npos ? std::wstring() : s.substr(0, p);
}

std::wstring TStrings::GetValues(const std::wstring& Name) const
{
    int i = IndexOfName(Name);
    return i >= 0 ? GetValueFromIndex(i) : std::wstring();
}

void TStrings::SetValues(const std::wstring& Name, const std::wstring& Value)
{
    int i = IndexOfName(Name);
    // An empty Value means removal: the named string is deleted if present, and nothing happens if
    // it is absent. With '=', SetValues(L"k", L"v") adds "k=v" or replaces the first "k=..."
    // string.
    if (!Value.empty()) {
        std::wstring line = Name + nameValueSeparator_ + Value;
        if (i < 0)
            Add(line);
        else
            Put(i, line);
    } else if (i >= 0) {
        Delete(i);
    }
}

std::wstring TStrings::GetValueFromIndex(int Index) const
{
    std::wstring s = Get(Index);
    size_t p = s.find(nameValueSeparator_);
    // Everything after the first separator, so "a=b=c" yields "b=c".
    return p == std::wstring::npos ? std::wstring() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int Index, const std::wstring& Value)
{
    // A string with no separator has an empty name, so it becomes "=Value"; an empty Value deletes
    // the string instead.
    if (!Value.empty())
        Put(Index, GetNames(Index) + nameValueSeparator_ + Value);
    else
        Delete(Index);
}

std::wstring TStrings::GetText() const
{
    int n = GetCount();
    std::wstring text;
    for (int i = 0; i < n; ++i) {
        text += Get(i);
        // Each string, the last included, gets CR LF, so "a","b" give "a\r\nb\r\n" and an empty
        // list gives an empty text.
        text += L"\r\n";
    }
    return text;
}

void TStrings::SetText(const std::wstring& Value)
{
    // Clear and the Adds run inside one update scope, so a TStringList reports the replacement
    // once.
    TStringsUpdate update(*this);
    Clear();
    size_t n = Value.size();
    size_t p = 0;
    while (p < n) {
        size_t start = p;
        while (p < n && Value[p] != L'\r' && Value[p] != L'\n') ++p;
        Add(Value.substr(start, p - start));
        // CR, LF or CR LF each end one line, so "a\r\nb\n\nc" becomes a, b, an empty string and c.
        // A final line break adds nothing because the loop stops at the end.
        if (p < n && Value[p] == L'\r') ++p;
        if (p < n && Value[p] == L'\n') ++p;
    }
}

std::wstring TStrings::GetDelimitedText() const { return JoinDelimited(delimiter_, quoteChar_); }

void TStrings::SetDelimitedText(const std::wstring& Value) { SplitDelimited(Value, delimiter_, quoteChar_); }

std::wstring TStrings::JoinDelimited(wchar_t Delim, wchar_t Quote) const
{
    int n = GetCount();
    // A single empty string is written as two quote characters so that it is not read back as an
    // empty list.
    if (n == 1 && Get(0).empty()) return std::wstring(2, Quote);
    std::wstring result;
    for (int i = 0; i < n; ++i) {
        std::wstring s = Get(i);
        bool quote = false;
        for (wchar_t c : s) {
            // Quoting is needed for any blank or control unit, the quote or the delimiter, because
            // SplitDelimited also separates at blanks.
            if (c <= L' ' || c == Quote || c == Delim) {
                quote = true;
                break;
            }
        }
        if (quote) {
            std::wstring q(1, Quote);
            for (wchar_t c : s) {
                q += c;
                // Embedded quotes are doubled: with quote ", the text a"b is written as "a""b".
                if (c == Quote) q += c;
            }
            q += Quote;
            s = std::move(q);
        }
        if (i > 0) result += Delim;
        result += s;
    }
    return result;
}

void TStrings::SplitDelimited(const std::wstring& Value, wchar_t Delim, wchar_t Quote)
{
    TStringsUpdate update(*this);
    Clear();
    const wchar_t delim = Delim;
    const wchar_t quote = Quote;
    // A blank separates like the delimiter, unless it is the delimiter.
    auto blank = [delim](wchar_t c) { return c <= L' ' && c != delim; };
    size_t n = Value.size();
    size_t p = 0;
    while (p < n && blank(Value[p])) ++p;
    // At the top of the loop Value[p] is the delimiter or above ' ', so every
    // round consumes input.
    while (p < n) {
        std::wstring s;
        // A quoted field runs to the next single quote character, and a doubled one stands for one
        // quote. An unterminated quote takes the rest of Value.
        if (Value[p] == quote) {
            ++p;
            while (p < n) {
                if (Value[p] == quote) {
                    if (p + 1 < n && Value[p + 1] == quote) {
                        s += quote;
                        p += 2;
                    } else {
                        ++p;
                        break;
                    }
                } else {
                    s += Value[p++];
                }
            }
        } else {
            size_t start = p;
            while (p < n && Value[p] > L' ' && Value[p] != delim) ++p;
            // An unquoted field ends at a blank, a control unit or the delimiter.
            s = Value.substr(start, p - start);
        }
        Add(s);
        while (p < n && blank(Value[p])) ++p;
        // One delimiter and the blanks after it are consumed. Trace of "a, b," with ',': "a" is
        // added, ", " is skipped and "b" is added. The last ',' is at n-1, so an empty string is
        // added too, giving a, b and an empty string.
        if (p < n && Value[p] == delim) {
            if (p + 1 == n) Add(std::wstring());
            do {
                ++p;
            } while (p < n && blank(Value[p]));
        }
    }
}

std::wstring TStrings::GetCommaText() const { return JoinDelimited(L',', L'"'); }

void TStrings::SetCommaText(const std::wstring& Value) { SplitDelimited(Value, L',', L'"'); }

void TStrings::BeginUpdate()
{
    // Only the outermost call notifies, and it does so while the count is still 0, so
    // TStringList's Changing fires then.
    if (updateCount_ == 0) SetUpdateState(true);
    ++updateCount_;
}

void TStrings::EndUpdate()
{
    // An unmatched EndUpdate is ignored, so the count never goes below 0.
    if (updateCount_ == 0) return;
    // The count is already 0 when SetUpdateState(false) runs, which lets TStringList's Changed
    // fire once.
    if (--updateCount_ == 0) SetUpdateState(false);
}

TObject* TStrings::GetObjects(int) const { return nullptr; }

void TStrings::Put(int Index, const std::wstring& S)
{
    // The default replacement reads the object first, then removes the string and re-inserts it at
    // the same index with that object.
    TObject* o = GetObjects(Index);
    Delete(Index);
    InsertObject(Index, S, o);
}

void TStrings::PutObject(int, TObject*) {}

void TStrings::SetUpdateState(bool) {}

int TStrings::CompareStrings(const std::wstring& S1, const std::wstring& S2) const
{
    return CompareOrdinal(S1, S2, true);
}

void TStrings::LoadFromBytes(const unsigned char* Data, size_t Size, TUnmarkedText Unmarked)
{
    // UTF-16 from Start; an odd last byte is no character and is dropped.
    const auto utf16 = [Data, Size](size_t Start, bool Big) {
        // Two bytes per unit; when Size-Start is odd, the division drops the last byte. FE FF 00
        // 41 read big-endian and FF FE 41 00 read little-endian both yield 0x0041.
        std::wstring units((Size - Start) / 2, L'\0');
        for (size_t i = 0; i < units.size(); ++i) {
            unsigned b0 = Data[Start + 2 * i], b1 = Data[Start + 2 * i + 1];
            units[i] = static_cast<wchar_t>(Big ? (b0 << 8 | b1) : (b1 << 8 | b0));
        }
        return units;
    };
    const auto* bytes = reinterpret_cast<const char*>(Data);
    std::wstring text;
    // Marks are checked UTF-8 first (three bytes), then the two UTF-16 ones, and each is skipped
    // before decoding.
    if (Size >= 3 && Data[0] == 0xEF && Data[1] == 0xBB && Data[2] == 0xBF) {
        text = Utf8ToWide(bytes + 3, Size - 3);
    } else if (Size >= 2 && ((Data[0] == 0xFF && Data[1] == 0xFE) || (Data[0] == 0xFE && Data[1] == 0xFF))) {
        text = utf16(2, Data[0] == 0xFE);
    } else if (Unmarked == utUtf8OrLegacy) {
        const TUtf16Order order = UnmarkedUtf16Order(bytes, Size);
        // Without a mark and with utUtf8OrLegacy, UnmarkedUtf16Order decides whether the text is
        // UTF-16 and in which order; otherwise the bytes go to Utf8OrLegacyToWide.
        text = order != TUtf16Order::None ? utf16(0, order == TUtf16Order::BigEndian) : Utf8OrLegacyToWide(bytes, Size);
    } else {
        text = AnsiToWide(bytes, Size);
    }
    TStringsUpdate update(*this);
    SetText(text);
}

std::vector<unsigned char> TStrings::EncodeText(TTextEncoding Encoding) const
{
    std::wstring text = GetText();
    std::vector<unsigned char> out;
    auto append = [&out](const std::string& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
    switch (Encoding) {
    case encUTF8:
        out = {0xEF, 0xBB, 0xBF};
        append(WideToUtf8(text));
        break;
    case encUTF8NoBOM:
        append(WideToUtf8(text));
        break;
    case encUTF16:
        out.reserve(2 + 2 * text.size());
        out = {0xFF, 0xFE};
        for (wchar_t c : text) {
            // Low byte first, matching the FF FE mark: L'A' (0x0041) is written as 41 00.
            out.push_back(static_cast<unsigned char>(c & 0xFF));
            out.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
        }
        break;
    case encANSI:
    default:
        // Any other encoding value falls back to the ANSI code page.
        append(WideToAnsi(text));
        break;
    }
    return out;
}

void TStrings::LoadFromStream(TStream* Stream)
{
    // Only the bytes from the current position onward are read; a position past the end gives 0
    // bytes.
    int64_t size = Stream->GetSize() - Stream->GetPosition();
    if (size < 0) size = 0;
    // Above INT32_MAX bytes the text could not be held by an int-indexed list, so loading stops
    // before allocating.
    if (size > kMaxTextBytes) throw EOutOfMemory(L"Out of memory");
    std::vector<unsigned char> data(static_cast<size_t>(size));
    Stream->ReadBuffer(data.data(), size);
    // Stream loading uses the default utAnsi rule for text without a mark.
    LoadFromBytes(data.data(), data.size());
}

void TStrings::SaveToStream(TStream* Stream, TTextEncoding Encoding) const
{
    std::vector<unsigned char> data = EncodeText(Encoding);
    Stream->WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
}

void TStrings::LoadFromFile(const std::wstring& FileName, TUnmarkedText Unmarked)
{
    std::vector<unsigned char> data;
    {
        // The handle lives in the inner scope, so the file is closed before the bytes are decoded
        // and added.
        FileHandle file(::CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.Valid()) {
            const DWORD err = ::GetLastError();
            throw EFOpenError(L"Cannot open file \"" + FileName + L"\". " + SystemMessage(err), FileName, err);
        }
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(file.Get(), &size)) throw EReadError(L"Stream read error");
        // The size limit also keeps the DWORD length passed to ReadFile in range.
        if (size.QuadPart > kMaxTextBytes) throw EOutOfMemory(L"Out of memory");
        data.resize(static_cast<size_t>(size.QuadPart));
        size_t done = 0;
        while (done < data.size()) {
            DWORD got = 0;
            // A read of 0 bytes before the expected size counts as an error, so a file that
            // shrinks after GetFileSizeEx cannot loop forever.
            if (!::ReadFile(file.Get(), data.data() + done, static_cast<DWORD>(data.size() - done), &got,
                            nullptr) ||
                got == 0)
                throw EReadError(L"Stream read error");
            done += got;
        }
    }
    LoadFromBytes(data.data(), data.size(), Unmarked);
}

void TStrings::SaveToFile(const std::wstring& FileName, TTextEncoding Encoding) const
{
    // Encoding happens before CreateFileW, so an exception from it leaves an existing file
    // untouched. CREATE_ALWAYS then truncates the file, and share mode 0 keeps others out while
    // writing.
    std::vector<unsigned char> data = EncodeText(Encoding);
    FileHandle file(::CreateFileW(FileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        const DWORD err = ::GetLastError();
        throw EFCreateError(L"Cannot create file \"" + FileName + L"\". " + SystemMessage(err), FileName, err);
    }
    size_t done = 0;
    while (done < data.size()) {
        DWORD put = 0;
        // A zero-byte write is treated as failure, so each round of the loop makes progress.
        if (!::WriteFile(file.Get(), data.data() + done, static_cast<DWORD>(data.size() - done), &put, nullptr) ||
            put == 0)
            throw EWriteError(L"Stream write error");
        done += put;
    }
}

// ---------------------------------------------------------------- TStringList

TStringList::~TStringList()
{
    // The handlers are cleared and the items detached before the owned objects are deleted, as in
    // Clear, so an object's destructor that reaches the list finds it empty.
    OnChange = nullptr;
    OnChanging = nullptr;
    if (ownsObjects_) {
        std::vector<Item> items;
        items.swap(items_);
        for (Item& item : items) delete item.Object;
    }
}

void TStringList::CheckIndex(int Index) const
{
    // Valid indexes are 0..Count-1; the bad index goes into the message.
    if (Index < 0 || Index >= GetCount()) Error(L"List index out of bounds (%d)", Index);
}

void TStringList::Changed()
{
    // Fires only outside BeginUpdate/EndUpdate; within them, the outermost EndUpdate calls this
    // once through SetUpdateState.
    if (GetUpdateCount() == 0) OnChange(this);
}

void TStringList::Changing()
{
    if (GetUpdateCount() == 0) OnChanging(this);
}

void TStringList::SetUpdateState(bool Updating)
{
    if (Updating)
        Changing();
    else
        Changed();
}

void TStringList::Clear()
{
    // An empty list is left as it is, without any notification.
    if (items_.empty()) return;
    Changing();
    // Emptied before the objects are deleted, so that an object's destructor
    // never sees itself in the list.
    std::vector<Item> items;
    items.swap(items_);
    if (ownsObjects_)
        for (Item& item : items) delete item.Object;
    Changed();
}

void TStringList::Delete(int Index)
{
    CheckIndex(Index);
    Changing();
    TObject* object = items_[Index].Object;
    // The entry is erased before the owned object is deleted, in the same order as Clear.
    items_.erase(items_.begin() + Index);
    if (ownsObjects_) delete object;
    Changed();
}

int TStringList::Add(const std::wstring& S) { return AddObject(S, nullptr); }

int TStringList::AddObject(const std::wstring& S, TObject* AObject)
{
    int index = GetCount();
    // On a sorted list, Find replaces index with the sorted position or the position of an equal
    // string. Unsorted lists append at Count and ignore Duplicates. With dupAccept the new string
    // goes before the first equal one.
    if (sorted_ && Find(S, index)) {
        if (duplicates_ == dupIgnore) return index;
        if (duplicates_ == dupError) throw EStringListError(L"String list does not allow duplicates");
    }
    InsertItem(index, S, AObject);
    return index;
}

void TStringList::Insert(int Index, const std::wstring& S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int Index, const std::wstring& S, TObject* AObject)
{
    RefuseWhenSorted();
    // Count itself is allowed: inserting there appends.
    if (Index < 0 || Index > GetCount()) Error(L"List index out of bounds (%d)", Index);
    InsertItem(Index, S, AObject);
}

void TStringList::RefuseWhenSorted() const
{
    if (sorted_) throw EStringListError(L"Operation not allowed on sorted list");
}

void TStringList::InsertItem(int Index, const std::wstring& S, TObject* AObject)
{
    Changing();
    items_.insert(items_.begin() + Index, Item{S, AObject});
    Changed();
}

void TStringList::Exchange(int Index1, int Index2)
{
    CheckIndex(Index1);
    CheckIndex(Index2);
    RefuseWhenSorted();
    Changing();
    ExchangeItems(Index1, Index2);
    Changed();
}

void TStringList::Move(int CurIndex, int NewIndex)
{
    if (CurIndex == NewIndex) return;
    CheckIndex(CurIndex);
    // NewIndex must be an existing index. After the erase, inserting at NewIndex leaves the entry
    // exactly there, so Move(0,2) on a,b,c gives b,c,a.
    CheckIndex(NewIndex);
    RefuseWhenSorted();
    Changing();
    Item item = std::move(items_[CurIndex]);
    items_.erase(items_.begin() + CurIndex);
    items_.insert(items_.begin() + NewIndex, std::move(item));
    Changed();
}

void TStringList::ExchangeItems(int Index1, int Index2) { std::swap(items_[Index1], items_[Index2]); }

int TStringList::IndexOf(const std::wstring& S) const
{
    if (!sorted_) return TStrings::IndexOf(S);
    int index;
    return Find(S, index) ? index : -1;
}

bool TStringList::Find(const std::wstring& S, int& Index) const
{
    bool found = false;
    int lo = 0;
    int hi = GetCount() - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        // Binary search with CompareStrings; its answers only hold when the list is in that order.
        int c = CompareStrings(items_[mid].String, S);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                // On a match hi moves left. With dupAccept the search continues to reach the first
                // equal entry; otherwise lo=mid ends the loop at once with Index on the match.
                // Searching "b" in a,b,b,c with dupAccept ends with lo 1.
                if (duplicates_ != dupAccept) lo = mid;
            }
        }
    }
    Index = lo;
    return found;
}

int TStringList::CompareItems(TStringList* List, int Index1, int Index2)
{
    return List->CompareStrings(List->items_[Index1].String, List->items_[Index2].String);
}

void TStringList::Sort() { CustomSort(&TStringList::CompareItems); }

void TStringList::CustomSort(TStringListSortCompare Compare)
{
    // A sorted list is already in order, and fewer than two entries need nothing.
    if (sorted_ || GetCount() < 2) return;
    Changing();
    QuickSort(0, GetCount() - 1, Compare);
    Changed();
}

// Hoare partitioning around the middle entry, whose index is followed while
// it moves. The smaller side is sorted recursively, the larger one in the
// loop (bounded stack; the sides are disjoint, so the result is the same).
void TStringList::QuickSort(int lo, int hi, TStringListSortCompare Compare)
{
    while (lo < hi) {
        int i = lo;
        int j = hi;
        int pivot = lo + (hi - lo) / 2;
        do {
            while (Compare(this, i, pivot) < 0) ++i;
            while (Compare(this, j, pivot) > 0) --j;
            if (i <= j) {
                if (i != j) ExchangeItems(i, j);
                // Compare reads the pivot by index, so when the swap moves the pivot entry, pivot
                // follows it to keep comparing with the same string.
                if (pivot == i)
                    pivot = j;
                else if (pivot == j)
                    pivot = i;
                ++i;
                --j;
            }
        } while (i <= j);
        if (j - lo < hi - i) {
            if (lo < j) QuickSort(lo, j, Compare);
            lo = i;
        } else {
            if (i < hi) QuickSort(i, hi, Compare);
            hi = j;
        }
    }
}

void TStringList::SetSorted(bool Value)
{
    if (Value == sorted_) return;
    // The list is sorted before sorted_ is set because CustomSort does nothing on a sorted list;
    // switching sorting off keeps the current order.
    if (Value) Sort();
    sorted_ = Value;
}

void TStringList::SetCaseSensitive(bool Value)
{
    if (Value == caseSensitive_) return;
    caseSensitive_ = Value;
    if (sorted_) {
        // sorted_ is cleared for the moment so that Sort is not skipped, then restored; the new
        // comparison rule is already in effect.
        sorted_ = false;
        Sort();
        sorted_ = true;
    }
}

void TStringList::SetCapacity(int NewCapacity)
{
    // A capacity below Count is refused. reserve never shrinks, so a smaller value at or above
    // Count leaves the capacity unchanged.
    if (NewCapacity < GetCount()) Error(L"List capacity out of bounds (%d)", NewCapacity);
    items_.reserve(static_cast<size_t>(NewCapacity));
}

std::wstring TStringList::Get(int Index) const
{
    CheckIndex(Index);
    return items_[Index].String;
}

TObject* TStringList::GetObjects(int Index) const
{
    CheckIndex(Index);
    return items_[Index].Object;
}

void TStringList::Put(int Index, const std::wstring& S)
{
    RefuseWhenSorted();
    CheckIndex(Index);
    Changing();
    // The string is replaced in place and keeps its object. This is refused on a sorted list
    // because the new string could break the order.
    items_[Index].String = S;
    Changed();
}

void TStringList::PutObject(int Index, TObject* AObject)
{
    CheckIndex(Index);
    Changing();
    TObject* old = items_[Index].Object;
    items_[Index].Object = AObject;
    // Storing the same object again must not delete it; a different old object is deleted after
    // the new one is stored.
    if (ownsObjects_ && old != AObject) delete old;
    Changed();
}

int TStringList::CompareStrings(const std::wstring& S1, const std::wstring& S2) const
{
    return CompareOrdinal(S1, S2, !caseSensitive_);
}

}  // namespace classlib
