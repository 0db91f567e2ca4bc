/*
 * Checks TStringList's sorted and duplicate modes, its refusal of positional edits, owned objects,
 * line, delimited and name=value text, change events, subclass hooks, Assign, encoding detection
 * on load, encodings on save and file error messages. The helpers come first. Contents and Fill
 * move lists to and from vectors so whole lists can be compared. VectorStream is an in-memory
 * TStream that serves both as a load source and as a save sink. Counted and ChangeCounter count
 * object lifetimes and events. Ansi and Legacy ask the system itself for the decodings, so the
 * expectations hold under whatever code page the machine uses.
 */
#include "classlib/StringList.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

using namespace classlib;

namespace {

using Strings = std::vector<std::wstring>;
using Bytes = std::vector<unsigned char>;

// Reads through GetCount and operator[], so EXPECT_EQ compares whole lists and prints both sides
// on failure.
Strings Contents(const TStrings& list)
{
    Strings out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list[i]);
    return out;
}

// Adds one item at a time through Add, so each item fires its own change events and subclass
// hooks.
void Fill(TStrings& list, const Strings& items)
{
    for (const std::wstring& s : items) list.Add(s);
}

// A memory stream over a vector, for these tests only.
class VectorStream : public TStream {
public:
    VectorStream() = default;
    // The bytes are moved in and pos starts at 0; tests set pos directly to start reading part-way
    // in.
    explicit VectorStream(Bytes bytes) : data(std::move(bytes)) {}
    // Public so tests can inspect what SaveToStream wrote.
    Bytes data;
    // Public so a test can rewind the stream or skip a prefix before loading.
    int64_t pos = 0;

    int64_t Read(void* Buffer, int64_t Count) override
    {
        // Clamps the count to the bytes left after pos; if pos is at or past the end, the
        // difference is zero or negative and max gives 0. Example: size 12, pos 10, Count 5 gives
        // n = 2.
        int64_t n = std::max<int64_t>(0, std::min<int64_t>(Count, static_cast<int64_t>(data.size()) - pos));
        if (n > 0) std::memcpy(Buffer, data.data() + pos, static_cast<size_t>(n));
        pos += n;
        return n;
    }
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        // A write that reaches past the end grows the vector, and resize zero-fills any gap, so
        // writing at pos == size appends.
        if (pos + Count > static_cast<int64_t>(data.size())) data.resize(static_cast<size_t>(pos + Count));
        std::memcpy(data.data() + pos, Buffer, static_cast<size_t>(Count));
        pos += Count;
        return Count;
    }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override
    {
        // soEnd is measured from data.size(). The result is not clamped, so after a seek past the
        // end Read returns 0 and Write grows the vector.
        int64_t base = Origin == soBeginning ? 0 : (Origin == soCurrent ? pos : static_cast<int64_t>(data.size()));
        pos = base + Offset;
        return pos;
    }
};

// Raises the shared counter on construction and lowers it on destruction, so the counter equals
// the number of Counted objects not yet deleted; that shows which objects an owning list frees.
class Counted : public TObject {
public:
    explicit Counted(int& live) : live_(live) { ++live_; }
    ~Counted() override { --live_; }

private:
    // Refers to the test's local counter, so every Counted must be destroyed before that counter
    // leaves scope.
    int& live_;
};

// The member functions are bound to TNotifyEvent as object and method pairs; assigning {} resets
// both counts.
struct ChangeCounter {
    int changes = 0;
    int changings = 0;
    void Change(TObject*) { ++changes; }
    void Changing(TObject*) { ++changings; }
};

// The bytes decoded through the ANSI code page by the system itself.
std::wstring Ansi(const char* bytes)
{
    // 64 wide characters is plenty for the few bytes passed here; on failure n is 0 and the result
    // is empty.
    wchar_t out[64] = {};
    int n = MultiByteToWideChar(CP_ACP, 0, bytes, static_cast<int>(std::strlen(bytes)), out, 64);
    return std::wstring(out, n > 0 ? n : 0);
}

// The bytes decoded through the code page of text in no Unicode encoding:
// the ANSI one, or Windows-1252 where that is UTF-8.
std::wstring Legacy(const char* bytes)
{
    wchar_t out[64] = {};
    // Under a UTF-8 ANSI page, single high bytes such as 0xE9 are not valid input, so Windows-1252
    // gives the legacy decoding the utUtf8OrLegacy cases expect.
    const UINT codePage = GetACP() == CP_UTF8 ? 1252 : CP_ACP;
    int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(std::strlen(bytes)), out, 64);
    return std::wstring(out, n > 0 ? n : 0);
}

// Returns the message of an exception of type E. Any other exception type escapes and fails the
// test. With no exception it returns a marker that never equals an expected message, so the
// comparison fails with a readable value.
template <class E, class F>
std::wstring MessageOf(F&& call)
{
    try {
        call();
    } catch (const E& e) {
        return e.Message();
    }
    return L"(no exception)";
}

}  // namespace

TEST(TStringListTest, SortedAndDuplicateModes)
{
    struct Case {
        TDuplicates mode;
        bool caseSensitive;
        Strings expected;
        bool raises;  // the second "b" (or "B") raises
    };
    // Adds: c, b, a, B, b.
    const Case cases[] = {
        {dupIgnore, false, {L"a", L"b", L"c"}, false},
        {dupAccept, false, {L"a", L"b", L"B", L"b", L"c"}, false},
        {dupError, false, {L"a", L"b", L"c"}, true},
        {dupIgnore, true, {L"B", L"a", L"b", L"c"}, false},
        {dupError, true, {L"B", L"a", L"b", L"c"}, true},
    };
    for (const Case& c : cases) {
        // Folds the mode and the case flag into one number so a failing case can be told apart.
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + c.caseSensitive);
        TStringList list;
        list.SetCaseSensitive(c.caseSensitive);
        list.SetDuplicates(c.mode);
        list.SetSorted(true);
        int raised = 0;
        for (const wchar_t* s : {L"c", L"b", L"a", L"B", L"b"}) {
            try {
                int index = list.Add(s);  // the index of s, or of the string it duplicates
                // Case-insensitively, a duplicate returns the index of the string already stored:
                // adding "B" after "b" under dupIgnore returns the index of "b". So only a
                // case-insensitive match can be checked here.
                if (c.caseSensitive) {
                    EXPECT_EQ(list[index], s);
                } else {
                    EXPECT_EQ(_wcsicmp(list[index].c_str(), s), 0) << s;
                }
            } catch (const EStringListError& e) {
                EXPECT_EQ(e.Message(), L"String list does not allow duplicates");
                ++raised;
            }
        }
        // Only whether any Add raised is checked. Case-insensitively, both "B" and the second "b"
        // collide with "b"; case-sensitively only the second "b" does, and "B" sorts before "a" by
        // code order.
        EXPECT_EQ(raised > 0, c.raises);
        EXPECT_EQ(Contents(list), c.expected);
        int index = -1;
        EXPECT_TRUE(list.Find(L"B", index));
        // A miss still sets index to the insertion point: "bb" sorts after every "b" but before
        // "c", which is last in each expected list, so the index is size - 1.
        EXPECT_FALSE(list.Find(L"bb", index));
        EXPECT_EQ(index, static_cast<int>(c.expected.size()) - 1);  // before "c"
    }
}

TEST(TStringListTest, SortedListRefusesPositionalEdits)
{
    TStringList list;
    Fill(list, {L"pear", L"apple", L"fig"});
    list.SetSorted(true);
    EXPECT_EQ(Contents(list), (Strings{L"apple", L"fig", L"pear"}));
    const wchar_t* sorted = L"Operation not allowed on sorted list";
    EXPECT_EQ(MessageOf<EStringListError>([&] { list.Insert(0, L"kiwi"); }), sorted);
    EXPECT_EQ(MessageOf<EStringListError>([&] { list.SetStrings(0, L"kiwi"); }), sorted);
    EXPECT_EQ(MessageOf<EStringListError>([&] { list.Exchange(0, 2); }), sorted);
    EXPECT_EQ(MessageOf<EStringListError>([&] { list.Move(0, 2); }), sorted);
    // IndexOf ignores case by default, so "FIG" finds "fig" at 1.
    EXPECT_EQ(list.IndexOf(L"FIG"), 1);
    EXPECT_EQ(list.IndexOf(L"kiwi"), -1);
    // The message carries the offending index, both past the end (the count is 3) and below zero;
    // the failed calls leave the list as it was.
    EXPECT_EQ(MessageOf<EStringListError>([&] { list.Delete(3); }), L"List index out of bounds (3)");
    EXPECT_EQ(MessageOf<EStringListError>([&] { list.GetStrings(-1); }), L"List index out of bounds (-1)");
    EXPECT_EQ(Contents(list), (Strings{L"apple", L"fig", L"pear"}));
}

TEST(TStringListTest, ObjectsFollowTheirStrings)
{
    std::vector<Counted*> objects;
    int live = 0;
    TStringList list(true);  // owns its objects
    const Strings words = {L"delta", L"alpha", L"echo", L"charlie", L"bravo", L"foxtrot", L"golf"};
    for (const std::wstring& w : words) {
        objects.push_back(new Counted(live));
        list.AddObject(w, objects.back());
    }
    // Maps a word back to the Counted created for it through its position in words, so check can
    // confirm each string still carries its own object after any reordering.
    auto objectOf = [&](const std::wstring& w) {
        return static_cast<TObject*>(objects[std::find(words.begin(), words.end(), w) - words.begin()]);
    };
    auto check = [&] {
        for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list.GetObjects(i), objectOf(list[i])) << i;
    };

    // On an unsorted list, Exchange and Move must carry each object along with its string.
    list.Exchange(0, 6);
    list.Move(1, 4);
    check();
    // Descending by length, then alphabetically.
    list.CustomSort([](TStringList* l, int a, int b) {
        // A negative result puts a first. lb - la puts longer strings first: "charlie" (7) against
        // "alpha" (5) gives 5 - 7 = -2. Equal lengths fall back to ordinal compare.
        int la = static_cast<int>((*l)[a].size()), lb = static_cast<int>((*l)[b].size());
        return la != lb ? lb - la : (*l)[a].compare((*l)[b]);
    });
    EXPECT_EQ(Contents(list), (Strings{L"charlie", L"foxtrot", L"alpha", L"bravo", L"delta", L"echo", L"golf"}));
    check();
    // Switching Sorted on re-sorts the custom order ascending, again moving objects with their
    // strings.
    list.SetSorted(true);
    EXPECT_EQ(Contents(list), (Strings{L"alpha", L"bravo", L"charlie", L"delta", L"echo", L"foxtrot", L"golf"}));
    check();
    EXPECT_EQ(list.IndexOfObject(objectOf(L"echo")), 4);

    // Reordering and sorting free nothing, so all seven objects are still alive.
    EXPECT_EQ(live, 7);
    // Deleting "alpha" from an owning list frees its object.
    list.Delete(0);
    EXPECT_EQ(live, 6);
    list.SetObjects(0, new Counted(live));  // the replaced object is freed
    // One object was created and one freed, so the count stays at 6.
    EXPECT_EQ(live, 6);
    list.Clear();
    EXPECT_EQ(live, 0);
    // The object for "x" stays alive; the scoped list's destructor frees the one for "y", leaving
    // 1. The last one goes when list is destroyed, which happens before live because list was
    // declared after it.
    list.AddObject(L"x", new Counted(live));
    {
        TStringList scoped(true);
        scoped.AddObject(L"y", new Counted(live));
    }
    EXPECT_EQ(live, 1);
}

TEST(TStringListTest, TextSplitsAtAnyLineEnd)
{
    struct Case {
        const wchar_t* text;
        Strings lines;
    };
    // "\n\r" is two separate breaks, unlike "\r\n", hence the empty middle line; tabs and trailing
    // blanks inside a line are kept.
    const Case cases[] = {
        {L"", {}},
        {L"one", {L"one"}},
        {L"one\r\ntwo\r\n", {L"one", L"two"}},
        {L"a\nb\rc\r\nd", {L"a", L"b", L"c", L"d"}},
        {L"a\n\rb", {L"a", L"", L"b"}},
        {L"\r\n\r\nx", {L"", L"", L"x"}},
        {L"tab\there \r\n", {L"tab\there ", }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
        TStringList list;
        list.Add(L"old");
        // SetText replaces the earlier "old" line rather than appending to it.
        list.SetText(c.text);
        EXPECT_EQ(Contents(list), c.lines);
        std::wstring joined;
        // GetText ends every line, the last included, with CR LF. So the trailing break in the
        // input adds no empty line, and an empty list gives empty text.
        for (const std::wstring& s : c.lines) joined += s + L"\r\n";
        EXPECT_EQ(list.GetText(), joined);
        TStringList again;
        again.SetText(list.GetText());
        EXPECT_EQ(Contents(again), c.lines);
    }
}

TEST(TStringListTest, DelimitedAndCommaText)
{
    struct Case {
        Strings items;
        const wchar_t* comma;
    };
    // Items containing a blank, the delimiter or a quote are quoted, with inner quotes doubled. A
    // lone empty item is written as two quotes, so that on reading it back it differs from the
    // empty list; between other items it stays empty, as in "a,,b".
    const Case cases[] = {
        {{L"a", L"b"}, L"a,b"},
        {{L"with space", L"x"}, L"\"with space\",x"},
        {{L"say \"hi\"", L"1,2"}, L"\"say \"\"hi\"\"\",\"1,2\""},
        {{L"a", L"", L"b"}, L"a,,b"},
        {{L""}, L"\"\""},
        {{}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.comma)));
        TStringList list;
        Fill(list, c.items);
        EXPECT_EQ(list.GetCommaText(), c.comma);
        TStringList back;
        back.SetCommaText(c.comma);
        EXPECT_EQ(Contents(back), c.items);
    }

    // Reading: blanks outside quotes separate too; a trailing delimiter adds
    // an empty string; other delimiters and quote characters.
    TStringList list;
    // Unquoted blanks split "one two" in two, blanks around items are dropped, and the trailing
    // comma adds an empty string.
    list.SetCommaText(L"  one two , \"three, four\"  ,");
    EXPECT_EQ(Contents(list), (Strings{L"one", L"two", L"three, four", L""}));
    // The delimiter and quote settings change DelimitedText only. CommaText keeps the comma and
    // double quote, so "y;z" and "it's" come out unquoted there.
    list.SetDelimiter(L';');
    list.SetQuoteChar(L'\'');
    list.SetDelimitedText(L"x;'y;z';'it''s'");
    EXPECT_EQ(Contents(list), (Strings{L"x", L"y;z", L"it's"}));
    EXPECT_EQ(list.GetDelimitedText(), L"x;'y;z';'it''s'");
    EXPECT_EQ(list.GetCommaText(), L"x,y;z,it's");
}

TEST(TStringListTest, NamesAndValues)
{
    TStringList list;
    // A name ends at the first '=', so "Title=a=b" has the value "a=b".
    Fill(list, {L"Width=10", L"plain", L"Title=a=b", L"Empty="});
    EXPECT_EQ(list.GetNames(0), L"Width");
    // A string without '=' has an empty name and an empty value, and IndexOfName never finds it.
    EXPECT_EQ(list.GetNames(1), L"");
    EXPECT_EQ(list.GetValues(L"title"), L"a=b");  // names compare like strings: case ignored
    EXPECT_EQ(list.GetValueFromIndex(2), L"a=b");
    EXPECT_EQ(list.GetValueFromIndex(1), L"");
    EXPECT_EQ(list.GetValues(L"Empty"), L"");
    EXPECT_EQ(list.IndexOfName(L"Empty"), 3);
    EXPECT_EQ(list.IndexOfName(L"plain"), -1);
    list.SetValues(L"Width", L"20");
    list.SetValues(L"Height", L"5");
    // An existing name is updated in place, a missing one is appended, and an empty value deletes
    // the entry, so "Title=a=b" disappears.
    list.SetValues(L"Title", L"");
    EXPECT_EQ(Contents(list), (Strings{L"Width=20", L"plain", L"Empty=", L"Height=5"}));
    // Here an empty value is filled in and the name before '=' is kept.
    list.SetValueFromIndex(2, L"full");
    EXPECT_EQ(list[2], L"Empty=full");
}

TEST(TStringListTest, ChangeEventsRespectUpdateCount)
{
    TStringList list;
    ChangeCounter counter;
    list.OnChange = TNotifyEvent(&counter, &ChangeCounter::Change);
    list.OnChanging = TNotifyEvent(&counter, &ChangeCounter::Changing);

    Fill(list, {L"a", L"b", L"c"});
    list.Delete(0);
    // Each of the three Adds and the Delete fires one OnChanging and one OnChange.
    EXPECT_EQ(counter.changes, 4);
    EXPECT_EQ(counter.changings, 4);

    counter = {};
    // Nested updates: OnChanging fires only at the outermost BeginUpdate, and OnChange only once
    // the count returns to zero, however many edits happened in between.
    list.BeginUpdate();
    list.BeginUpdate();
    Fill(list, {L"d", L"e"});
    list.SetStrings(0, L"z");
    list.EndUpdate();
    EXPECT_EQ(counter.changes, 0);
    EXPECT_EQ(counter.changings, 1);  // from the outermost BeginUpdate
    list.EndUpdate();
    EXPECT_EQ(counter.changes, 1);
    list.EndUpdate();  // unbalanced: ignored
    EXPECT_EQ(counter.changes, 1);

    counter = {};
    list.SetText(L"1\r\n2\r\n3");  // one bracketed change
    list.Clear();
    list.Clear();  // already empty: no change
    // SetText gives one pair of events and the first Clear another; the second Clear gives none.
    EXPECT_EQ(counter.changes, 2);
    EXPECT_EQ(counter.changings, 2);
}

namespace {

// Overrides the protected steps the way a validating subclass does.
class LoggingStringList : public TStringList {
public:
    // Records each hook call in order, with its index and string.
    std::vector<std::wstring> log;

protected:
    // Add, Insert and SetValues for a new name all go through this step, as the expected log
    // shows.
    void InsertItem(int Index, const std::wstring& S, TObject* AObject) override
    {
        log.push_back(L"insert " + std::to_wstring(Index) + L" " + S);
        TStringList::InsertItem(Index, S, AObject);
    }
    // SetStrings and the in-place update of an existing name go through Put.
    void Put(int Index, const std::wstring& S) override
    {
        log.push_back(L"put " + std::to_wstring(Index) + L" " + S);
        TStringList::Put(Index, S);
    }

public:
    // SetValues with an empty value removes the entry through this virtual Delete.
    void Delete(int Index) override
    {
        log.push_back(L"delete " + std::to_wstring(Index));
        TStringList::Delete(Index);
    }
};

}  // namespace

TEST(TStringListTest, SubclassSeesEveryInsertPutAndDelete)
{
    LoggingStringList list;
    list.Add(L"b");
    list.Insert(0, L"a");
    list.SetStrings(1, L"c");
    list.SetValues(L"a", L"");  // no such name: nothing
    list.SetValues(L"k", L"v");
    // Clearing the value of "k" removes "k=v" through Delete, logged as "delete 2".
    list.SetValues(L"k", L"");
    // The re-sort logs nothing, so the sorted Add of "b" lands between "a" and "c" at index 1.
    list.SetSorted(true);
    list.Add(L"b");
    EXPECT_EQ(list.log, (Strings{L"insert 0 b", L"insert 0 a", L"put 1 c", L"insert 2 k=v", L"delete 2",
                                 L"insert 1 b"}));
}

TEST(TStringListTest, AssignCopiesStringsObjectsAndSettings)
{
    TStringList source;
    TObject tag;
    source.AddObject(L"one", &tag);
    source.Add(L"two");
    source.SetDelimiter(L'|');

    TStringList target;
    target.Add(L"old");
    ChangeCounter counter;
    target.OnChange = TNotifyEvent(&counter, &ChangeCounter::Change);
    // Assign replaces "old" with the source's strings, takes the same object pointers and the
    // delimiter, and fires a single OnChange for the whole replacement.
    target.Assign(&source);
    EXPECT_EQ(Contents(target), (Strings{L"one", L"two"}));
    EXPECT_EQ(target.GetObjects(0), &tag);
    EXPECT_EQ(target.GetDelimiter(), L'|');
    EXPECT_EQ(counter.changes, 1);

    target.AddStrings(&target);  // adding itself doubles once
    EXPECT_EQ(target.GetCount(), 4);

    // A source that is not a string list raises EConvertError naming both classes.
    TPersistent other;
    EXPECT_EQ(MessageOf<EConvertError>([&] { target.Assign(&other); }),
              L"Cannot assign a TPersistent to a TStringList");
}

TEST(TStringListTest, LoadDetectsByteOrderMark)
{
    // "Aé€" + line break + "z": UTF-8 / UTF-16 forms; bytes without a mark
    // decode through the ANSI code page, or (utUtf8OrLegacy, files only) as
    // UTF-8 where valid and the legacy code page elsewhere, line by line.
    const std::wstring expected0 = L"A\u00e9\u20ac";
    struct Case {
        const char* what;
        Bytes bytes;
        Strings lines;
        Strings utf8Lines;  // LoadFromFile with utUtf8OrLegacy
    };
    const Case cases[] = {
        {"utf-8 bom",
         {0xEF, 0xBB, 0xBF, 'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, '\r', '\n', 'z'},
         {expected0, L"z"},
         {expected0, L"z"}},
        {"utf-16 le bom",
         {0xFF, 0xFE, 'A', 0, 0xE9, 0, 0xAC, 0x20, '\n', 0, 'z', 0},
         {expected0, L"z"},
         {expected0, L"z"}},
        {"utf-16 be bom, odd last byte dropped",
         {0xFE, 0xFF, 0, 'A', 0, 0xE9, 0x20, 0xAC, 0, '\r', 0, 'z', 0x00},
         {expected0, L"z"},
         {expected0, L"z"}},
        {"no bom: ansi", {'A', 0xE9, '\r', 'z'}, {Ansi("A\xE9"), L"z"}, {Legacy("A\xE9"), L"z"}},
        {"utf-8 without bom", {'A', 0xC3, 0xA9}, {Ansi("A\xC3\xA9")}, {L"A\u00e9"}},
        {"utf-8 without bom, one line not utf-8",
         {'A', 0xC3, 0xA9, '\r', '\n', 'B', 0xE9, '\n', 0xE2, 0x82, 0xAC},
         {Ansi("A\xC3\xA9"), Ansi("B\xE9"), Ansi("\xE2\x82\xAC")},
         {L"A\u00e9", Legacy("B\xE9"), L"\u20ac"}},
        {"empty", {}, {}, {}},
        {"bom only", {0xEF, 0xBB, 0xBF}, {}, {}},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Strings& lines = c.lines;
        // From a stream, starting at its position.
        Bytes prefixed = {'s', 'k', 'i', 'p'};
        prefixed.insert(prefixed.end(), c.bytes.begin(), c.bytes.end());
        VectorStream stream(prefixed);
        stream.pos = 4;
        TStringList list;
        // The "old" line must be replaced by the loaded lines, or by nothing for the empty cases.
        list.Add(L"old");
        list.LoadFromStream(&stream);
        EXPECT_EQ(Contents(list), lines);
        // From a file.
        std::wstring file = dir.File(L"text.txt");
        {
            // CREATE_ALWAYS truncates the file left by the previous case. The handle is closed
            // before loading because share mode 0 denies other opens while it is held.
            HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            DWORD put = 0;
            WriteFile(h, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &put, nullptr);
            CloseHandle(h);
        }
        TStringList fromFile;
        fromFile.LoadFromFile(file);
        EXPECT_EQ(Contents(fromFile), lines);
        // Reloading the same file with utUtf8OrLegacy differs only for the cases without a mark.
        fromFile.LoadFromFile(file, utUtf8OrLegacy);
        EXPECT_EQ(Contents(fromFile), c.utf8Lines);
    }
}

// Text without a mark read with utUtf8OrLegacy: UTF-16 of either byte order
// when its first character is plain ASCII (one of its bytes 0); otherwise
// the UTF-8 or legacy decision is made per line whatever ends the lines
// (a lone CR as well as LF and CR LF), so one line in the legacy code page
// leaves the UTF-8 of the others alone.
TEST(TStringListTest, UnmarkedTextIsReadByItsLinesAndItsFirstCharacter)
{
    struct Case {
        const char* what;
        Bytes bytes;
        Strings lines;
    };
    // 'A' as the first character has one zero byte, second in little-endian and first in
    // big-endian. The last case has no zero byte, so it is read as 8-bit text.
    const Case cases[] = {
        {"utf-16 le", {'A', 0, 0xE9, 0, 0xAC, 0x20, '\r', 0, 'z', 0}, {L"A\u00e9\u20ac", L"z"}},
        {"utf-16 be, odd last byte dropped",
         {0, 'A', 0, 0xE9, 0x20, 0xAC, 0, '\n', 0, 'z', 'x'},
         {L"A\u00e9\u20ac", L"z"}},
        {"lone cr", {'A', 0xC3, 0xA9, '\r', 'B', 0xE9, '\r', 0xE2, 0x82, 0xAC, '\r'},
         {L"A\u00e9", Legacy("B\xE9"), L"\u20ac"}},
        {"cr, lf and cr lf", {'A', 0xC3, 0xA9, '\r', '\n', 'B', 0xE9, '\n', 0xC3, 0xA9, '\r', 0xE9},
         {L"A\u00e9", Legacy("B\xE9"), L"\u00e9", Legacy("\xE9")}},
        {"8-bit text starting with a letter", {'A', 0xE9}, {Legacy("A\xE9")}},
    };
    // One file is reused for all cases; CREATE_ALWAYS truncates it each time.
    testsupport::TempDir dir;
    const std::wstring file = dir.File(L"text.txt");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE);
            DWORD put = 0;
            WriteFile(h, c.bytes.data(), static_cast<DWORD>(c.bytes.size()), &put, nullptr);
            CloseHandle(h);
        }
        TStringList list;
        list.LoadFromFile(file, utUtf8OrLegacy);
        EXPECT_EQ(Contents(list), c.lines);
    }
}

TEST(TStringListTest, SaveEncodingsRoundTrip)
{
    struct Case {
        TTextEncoding encoding;
        Bytes head;  // expected first bytes
    };
    // The unmarked UTF-8 head ends with CR LF after the first line, showing the line break written
    // after it.
    const Case cases[] = {
        {encUTF8, {0xEF, 0xBB, 0xBF, 'A', 0xC3, 0xA9}},
        {encUTF8NoBOM, {'A', 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0x0D, 0x0A}},
        {encUTF16, {0xFF, 0xFE, 'A', 0, 0xE9, 0}},
    };
    TStringList list;
    Fill(list, {L"A\u00e9\u20ac", L"", L"z"});
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.encoding));
        VectorStream stream;
        list.SaveToStream(&stream, c.encoding);
        // Asserted first so the slice below never reads past the written bytes.
        ASSERT_GE(stream.data.size(), c.head.size());
        EXPECT_EQ(Bytes(stream.data.begin(), stream.data.begin() + c.head.size()), c.head);
        stream.pos = 0;
        TStringList back;
        back.LoadFromStream(&stream);
        // Unmarked bytes load through the ANSI code page, so the UTF-8 text matches only where
        // that page is UTF-8; the content check is skipped for that encoding.
        if (c.encoding != encUTF8NoBOM) {
            EXPECT_EQ(Contents(back), Contents(list));
        }

        std::wstring file = dir.File(L"saved.txt");
        list.SaveToFile(file, c.encoding);
        TStringList fromFile;
        fromFile.LoadFromFile(file);
        // Loading the file must agree with loading the stream for every encoding, the unmarked one
        // included.
        EXPECT_EQ(Contents(fromFile), Contents(back));
    }

    // The default is the ANSI code page without a mark.
    TStringList ansi;
    Fill(ansi, {L"plain", L"text"});
    VectorStream stream;
    ansi.SaveToStream(&stream);
    // The default writes no mark and ends every line, the last included, with CR LF.
    EXPECT_EQ(stream.data, (Bytes{'p', 'l', 'a', 'i', 'n', '\r', '\n', 't', 'e', 'x', 't', '\r', '\n'}));
}

TEST(TStringListTest, FileErrorsCarryNameAndReason)
{
    testsupport::TempDir dir;
    const std::wstring missing = dir.File(L"nothing.txt");
    // The folder does not exist, so the file cannot be created.
    const std::wstring badDir = dir.File(L"no-such-folder\\out.txt");
    TStringList list;
    list.Add(L"x");

    std::wstring open = MessageOf<EFOpenError>([&] { list.LoadFromFile(missing); });
    std::wstring openPrefix = L"Cannot open file \"" + missing + L"\". ";
    ASSERT_EQ(open.substr(0, openPrefix.size()), openPrefix) << testing::PrintToString(open);
    EXPECT_GT(open.size(), openPrefix.size());  // the system's reason follows
    // The system's reason is appended without a trailing line break.
    EXPECT_NE(open.back(), L'\n');
    EXPECT_EQ(Contents(list), (Strings{L"x"}));  // unchanged after a failed load

    std::wstring create = MessageOf<EFCreateError>([&] { list.SaveToFile(badDir); });
    std::wstring createPrefix = L"Cannot create file \"" + badDir + L"\". ";
    ASSERT_EQ(create.substr(0, createPrefix.size()), createPrefix) << testing::PrintToString(create);
    EXPECT_GT(create.size(), createPrefix.size());
}
