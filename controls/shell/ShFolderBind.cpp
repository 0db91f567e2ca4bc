#include "controls/shell/ShFolderBind.h"

namespace shell {

HRESULT BindFolderObject(LPCITEMIDLIST Absolute, TComRef<IShellFolder>& Folder)
{
    Folder.Reset();
    if (!Absolute) return E_INVALIDARG;
    HRESULT hr = S_OK;
    if (PidlItemCount(Absolute) == 0) {
        DesktopFolder()->AddRef();
        Folder = TComRef<IShellFolder>(DesktopFolder());
    } else {
        hr = DesktopFolder()->BindToObject(Absolute, nullptr, IID_IShellFolder, Folder.PutVoid());
        if (FAILED(hr)) Folder.Reset();
        if (!Folder) return FAILED(hr) ? hr : E_FAIL;
    }
    if (FolderObjectHook) FolderObjectHook(Absolute, Folder);
    return hr;
}

}  // namespace shell
