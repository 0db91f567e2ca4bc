// A private registry key for settings tests: a fresh key below
// HKEY_CURRENT_USER\Software with "User" and "Machine" places under it, and
// the whole key deleted again when the object goes out of scope.
#pragma once

#include <windows.h>

#include <sddl.h>

#include <string>

#include "app/Settings.h"
#include "classlib/Registry.h"

namespace testsupport {

class TestRegistryKey {
public:
    TestRegistryKey()
    {
        static unsigned counter = 0;
        base_ = L"\\Software\\VelmoTest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++counter);
        places_.User = {HKEY_CURRENT_USER, base_ + L"\\User"};
        places_.Machine = {HKEY_CURRENT_USER, base_ + L"\\Machine"};
    }
    ~TestRegistryKey()
    {
        classlib::TRegistry reg;
        reg.DeleteKey(base_);
    }
    TestRegistryKey(const TestRegistryKey&) = delete;
    TestRegistryKey& operator=(const TestRegistryKey&) = delete;

    const album::TSettingsPlaces& Places() const { return places_; }

    // Writes a string value at the machine-wide place.
    void SetMachineString(const std::wstring& Name, const std::wstring& Value) const
    {
        classlib::TRegistry reg;
        reg.OpenKey(places_.Machine.Key, true);
        reg.WriteString(Name, Value);
    }
    // A registry object opened at the per-user place (created when missing).
    void OpenUser(classlib::TRegistry& Reg) const { Reg.OpenKey(places_.User.Key, true); }

private:
    std::wstring base_;
    album::TSettingsPlaces places_;
};

// Makes a key readable but not writable for everybody while it lives (a
// protected access list that grants key reading only), and gives it full
// access again when it goes.
class TReadOnlyKey {
public:
    explicit TReadOnlyKey(const album::TRegistryPlace& Place) : place_(Place)
    {
        applied_ = SetRights(L"D:P(A;;KR;;;WD)");
    }
    ~TReadOnlyKey() { SetRights(L"D:P(A;;KA;;;WD)"); }
    TReadOnlyKey(const TReadOnlyKey&) = delete;
    TReadOnlyKey& operator=(const TReadOnlyKey&) = delete;

    // False when the rights could not be set.
    bool Applied() const { return applied_; }

private:
    bool SetRights(const wchar_t* Sddl) const
    {
        std::wstring path = place_.Key;
        while (!path.empty() && path.front() == L'\\') path.erase(0, 1);
        HKEY key = nullptr;
        if (::RegOpenKeyExW(place_.Root, path.c_str(), 0, WRITE_DAC | READ_CONTROL, &key) != ERROR_SUCCESS)
            return false;
        PSECURITY_DESCRIPTOR sd = nullptr;
        bool ok = ::ConvertStringSecurityDescriptorToSecurityDescriptorW(Sddl, SDDL_REVISION_1, &sd, nullptr) &&
                  ::RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, sd) == ERROR_SUCCESS;
        if (sd) ::LocalFree(sd);
        ::RegCloseKey(key);
        return ok;
    }

    album::TRegistryPlace place_;
    bool applied_ = false;
};

}  // namespace testsupport
