/*
 * Sets up and tears down the process-wide state of the image I/O layer, in the toolkit's I/O
 * start-up slot. PxInitializeImgIO copies the routines held by PxIODefaults into the global hooks,
 * builds the format registry, resets the option globals and gives an empty plugin list.
 * PxFinalizeImgIO releases, in order, the colour profiles, the plugins, the registry, the AVI file
 * library and WinInet, then deletes the plugin list. Each optional routine of PxIODefaults is
 * tested before it is called.
 */
#include "imaging/io/core/IOStartup.h"


#include "classlib/SyncObjs.h"
#include "imaging/model/PxBitmap.h"
#include "imaging/model/PxFileText.h"
#include "imaging/model/PxStartup.h"
#include "imaging/proc/PxQuantizer.h"

namespace imaging {

TPxGIFLZWDecompressProc PxGlobalGIFLZWDecompress = nullptr;
TPxGIFLZWCompressProc PxGlobalGIFLZWCompress = nullptr;
TPxTIFFLZWDecompressProc PxGlobalTIFFLZWDecompress = nullptr;
TPxTIFFLZWCompressProc PxGlobalTIFFLZWCompress = nullptr;
TPxConvertColorRowProc PxConvertColorRowHook = nullptr;
bool PxColorManagementEnabled = false;
bool PxAVILibraryInitialized = false;
bool PxBufferedReadFromPosition = false;
bool PxUseCMYKProfile = true;
classlib::TObject* PxCMYKProfile = nullptr;
classlib::TObject* PxSRGBProfile = nullptr;
int32_t PxMetafileMaxSize = 8000;
std::vector<TPxIOPlugin*>* PxIOPlugins = nullptr;

namespace {

// The unit runs in the toolkit's I/O start-up slot.
const TPxStartupRegistration kRegistration(psImgIO, PxInitializeImgIO, PxFinalizeImgIO);

// AVIFileExit of the AVI file library, which the AVI reader has loaded when
// it set PxAVILibraryInitialized; looked up rather than linked so that the
// unit does not pull the library in itself.
void AVIFileExitIfLoaded()
{
    HMODULE avi = GetModuleHandleW(L"avifil32.dll");
    if (!avi)
        return;
    using TAVIFileExit = void(WINAPI*)();
    if (auto exitProc = reinterpret_cast<TAVIFileExit>(reinterpret_cast<void*>(GetProcAddress(avi, "AVIFileExit"))))
        exitProc();
}

}  // namespace

TPxIODefaultRoutines& PxIODefaults()
{
    // A function-local static, built on first use, so it exists before either start-up routine
    // runs, whatever order the units start in.
    static TPxIODefaultRoutines defaults;
    return defaults;
}

void PxFreeIOPlugins()
{
    if (!PxIOPlugins)
        return;
    // Null entries are skipped; for each other plugin the format is unregistered, then its lock
    // (unless flagged pxPluginNoLock), its library and the record are freed.
    for (TPxIOPlugin* plugin : *PxIOPlugins) {
        if (!plugin)
            continue;
        PxUnregisterFileFormat(plugin->FileType);
        if (!(plugin->Flags & pxPluginNoLock))
            delete plugin->Lock;
        if (plugin->Library)
            FreeLibrary(plugin->Library);
        delete plugin;
    }
    // The vector stays allocated and empty; only PxFinalizeImgIO deletes it.
    PxIOPlugins->clear();
}

void PxInitializeImgIO()
{
    const TPxIODefaultRoutines& defaults = PxIODefaults();
    PxUseRuntimeFileExists = false;
    PxGlobalGIFLZWDecompress = defaults.GIFLZWDecompress;
    PxGlobalGIFLZWCompress = defaults.GIFLZWCompress;
    PxGlobalTIFFLZWDecompress = defaults.TIFFLZWDecompress;
    PxGlobalTIFFLZWCompress = defaults.TIFFLZWCompress;
    PxTempFolder.clear();
    PxBuildFormatRegistry();
    PxAVILibraryInitialized = false;
    if (defaults.LoadWinInet)
        defaults.LoadWinInet();
    PxConvertColorRowHook = defaults.ConvertColorRow;
    PxColorManagementEnabled = false;
    // A repeated initialization replaces any earlier list with a new empty one.
    delete PxIOPlugins;
    PxIOPlugins = new std::vector<TPxIOPlugin*>();
    PxQuantizerMethod = -1;
    PxQuantizerParameter = -1;
    PxBufferedReadFromPosition = false;
    PxUseCMYKProfile = true;
    PxCMYKProfile = nullptr;
    PxMetafileMaxSize = 8000;
}

void PxFinalizeImgIO()
{
    if (PxIODefaults().FreeColorProfiles)
        PxIODefaults().FreeColorProfiles();
    // Plugins go before the registry is freed, and PxFreeIOPlugins unregisters each plugin's
    // format first.
    PxFreeIOPlugins();
    PxFreeFormatRegistry();
    // AVIFileExit is called only when the AVI reader marked the library as initialized; clearing
    // the flag keeps a second finalization from calling it again.
    if (PxAVILibraryInitialized) {
        AVIFileExitIfLoaded();
        PxAVILibraryInitialized = false;
    }
    if (PxIODefaults().UnloadWinInet)
        PxIODefaults().UnloadWinInet();
    // Setting the pointer to null makes a later PxFreeIOPlugins return at once.
    delete PxIOPlugins;
    PxIOPlugins = nullptr;
}

}  // namespace imaging
