// Stand-ins for shell folders in the shell controls' tests.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <atomic>

namespace shelltest {

// An IShellFolder that hands every call to Real (referenced while it
// lives); a stand-in derives from it and overrides the calls it watches.
// Reference counted: freed by its last Release (a stand-in on the stack
// overrides AddRef and Release).
class TForwardingFolder : public IShellFolder {
public:
    // Takes a reference on Real that the destructor gives back, so Real stays alive as long as
    // this object does; Real must not be null.
    explicit TForwardingFolder(IShellFolder* Real) : real_(Real) { real_->AddRef(); }
    virtual ~TForwardingFolder() { real_->Release(); }
    TForwardingFolder(const TForwardingFolder&) = delete;
    TForwardingFolder& operator=(const TForwardingFolder&) = delete;

    // Only IUnknown and IShellFolder answer with this object, so callers holding those see the
    // overrides; any other interface comes from Real, and calls through it go straight to Real.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (iid == IID_IUnknown || iid == IID_IShellFolder) {
            *out = static_cast<IShellFolder*>(this);
            AddRef();
            return S_OK;
        }
        return real_->QueryInterface(iid, out);
    }
    // refs_ starts at 1, so the creator holds the first reference: after new the count is 1, one
    // AddRef makes it 2, and two Releases bring it to 0 and free the object.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The value returned by the decrement is kept because the object may already be freed on
        // the next line, so refs_ cannot be read again afterwards.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    // Every call below hands its arguments to Real unchanged and returns Real's result and
    // out-values as they come.
    HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND w, IBindCtx* c, LPWSTR n, ULONG* e, PIDLIST_RELATIVE* p,
                                               ULONG* a) override
    {
        return real_->ParseDisplayName(w, c, n, e, p, a);
    }
    HRESULT STDMETHODCALLTYPE EnumObjects(HWND w, SHCONTF f, IEnumIDList** e) override
    {
        return real_->EnumObjects(w, f, e);
    }
    HRESULT STDMETHODCALLTYPE BindToObject(PCUIDLIST_RELATIVE p, IBindCtx* c, REFIID i, void** o) override
    {
        return real_->BindToObject(p, c, i, o);
    }
    HRESULT STDMETHODCALLTYPE BindToStorage(PCUIDLIST_RELATIVE p, IBindCtx* c, REFIID i, void** o) override
    {
        return real_->BindToStorage(p, c, i, o);
    }
    HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM d, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override
    {
        return real_->CompareIDs(d, a, b);
    }
    HRESULT STDMETHODCALLTYPE CreateViewObject(HWND w, REFIID i, void** o) override
    {
        return real_->CreateViewObject(w, i, o);
    }
    HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT n, PCUITEMID_CHILD_ARRAY p, SFGAOF* f) override
    {
        return real_->GetAttributesOf(n, p, f);
    }
    HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND w, UINT n, PCUITEMID_CHILD_ARRAY p, REFIID i, UINT* r,
                                            void** o) override
    {
        return real_->GetUIObjectOf(w, n, p, i, r, o);
    }
    HRESULT STDMETHODCALLTYPE GetDisplayNameOf(PCUITEMID_CHILD p, SHGDNF f, STRRET* s) override
    {
        return real_->GetDisplayNameOf(p, f, s);
    }
    HRESULT STDMETHODCALLTYPE SetNameOf(HWND w, PCUITEMID_CHILD p, LPCWSTR n, SHGDNF f, PITEMID_CHILD* o) override
    {
        return real_->SetNameOf(w, p, n, f, o);
    }

protected:
    IShellFolder* real_;
    // Atomic, so AddRef and Release on different threads do not lose counts.
    std::atomic<ULONG> refs_{1};
};

}  // namespace shelltest
