// Small helpers shared by the test executables.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// The folder of the checked-in fixtures for one area, e.g. Fixture(L"gif").
std::wstring FixtureDir(const std::wstring& area);

// Creates the file empty (or empties it); a file that cannot be made fails
// the running test.
void Touch(const std::wstring& file);

// Creates the file with count bytes 'x'; a file that cannot be made fails
// the running test.
void WriteFilled(const std::wstring& file, std::size_t count);

// Puts Text on the clipboard, as another program's "Copy" does; false when
// the clipboard could not take it.
bool SetClipboardText(const std::wstring& Text);

// Deletes the folder dir with everything in it (read-only files too); what
// cannot be deleted stays.
void RemoveTree(const std::wstring& dir);

// The host system's name of Path (UTF-8) when the test runs under Wine; ""
// elsewhere, or when Wine knows no such name.
std::string HostFileName(const std::wstring& Path);

// Runs Command, a command line whose program is one of the host system's
// (under Wine, e.g. "Z:\bin\ln -s ..."), and waits until Done says its
// work is there: Wine gives no handle that tells when a host program ends.
// False when it could not start or Done did not hold within five seconds.
bool RunHostProgram(std::wstring Command, const std::function<bool()>& Done);

// Makes Path a link that leads back to itself, through the host's "ln"
// (under Wine a look at the name, or at a path below it, then fails with
// ERROR_CANT_RESOLVE_FILENAME); false when it could not be made.
bool MakeLinkLoop(const std::wstring& Path);
// Removes such a link, through the host's "rm".
void RemoveLinkLoop(const std::wstring& Path);

// Removes Folder with everything in it as the host system removes it under
// Wine (its "rm -rf": links go as links, and FIFOs, which Wine's file
// functions do not remove, go too); RemoveTree elsewhere.
void RemoveTreeOnHost(const std::wstring& Folder);

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::wstring& Path() const { return path_; }
    // Path() joined with a file name.
    std::wstring File(const std::wstring& name) const;

private:
    std::wstring path_;
};

}  // namespace testsupport
