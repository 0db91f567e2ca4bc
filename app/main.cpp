// Program entry: registers the libraries' start-ups, initialises the
// application (which starts them in order), creates the windows (the main
// window first, so it becomes the main form), runs the message loop until
// the main window closes, then frees the windows and shuts the libraries
// down in the reverse order.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>

#include "app/ProgramStart.h"
#include "app/untAbout.h"
#include "app/untMain.h"
#include "app/untOptions.h"
#include "app/untPreView.h"
#include "app/untScreen.h"
#include "app/untTranslate.h"
#include "classlib/Forms.h"
#include "classlib/Startup.h"
#include "controls/shell/ShNamespace.h"
#include "controls/shell/ShWorkItems.h"
#include "controls/themed/TmCommon.h"
#include "controls/toolbar/MbToolbar.h"
#include "gif/GIFImage.h"
#include "imaging/model/PxStartup.h"

namespace {

// The image toolkit (model, I/O, processing, views) starts first and stops
// last; the shell controls, the themed controls, the GIF class and the
// toolbar follow with the order keys their units registered.
constexpr int kToolkitOrder = 100;

// How long the end waits for reads of files still running (and for the
// drawings of metafiles they abandoned), once they were asked to stop.
constexpr DWORD kReadsEndMs = 2000;

void RegisterUnits()
{
    album::InstallImageFormats();  // before the toolkit's start-up
    classlib::RegisterUnit(L"toolkit", kToolkitOrder, &imaging::PxInitialize, &imaging::PxFinalize);
    shell::RegisterShellUnit();
    shell::RegisterShellWorkUnit();
    themed::RegisterThemedUnit();
    gif::RegisterGIFUnit();
    toolbar::RegisterToolbarUnit();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&icc);
    RegisterUnits();

    classlib::TApplication* app = classlib::Application;
    int code = 0;
    try {
        app->Initialize();
        app->Title = L"Velmo Morvane";
        app->CreateForm<album::TfrmMain>(&album::frmMain);
        app->CreateForm<album::TfrmOptions>(&album::frmOptions);
        app->CreateForm<album::TfrmAbout>(&album::frmAbout);
        app->CreateForm<album::TfrmTranslate>(&album::frmTranslate);
        app->CreateForm<album::TfrmScreen>(&album::frmScreen);
        app->CreateForm<album::TfrmPreview>(&album::frmPreview);
        app->Run();
    } catch (const classlib::Exception& e) {
        ::MessageBoxW(nullptr, e.Message().c_str(), album::kMessageCaption, MB_OK | MB_ICONERROR);
        code = 1;
    }
    // Every read still running is asked to stop, whichever window holds it,
    // and waited for. One held by a reader that does not look at its stop
    // request, or by a disk that does not answer, may still run then, and so
    // may the drawing of a metafile a stopped read abandoned inside one long
    // record: the toolkit is not shut down under them. The settings are
    // written by then; the process ends without the shut-down.
    if (!album::EndReads(kReadsEndMs)) ::ExitProcess(static_cast<UINT>(code));
    app->Finalize();
    // The process ends here, not through the C runtime's exit: threads the
    // program never waits for may still be ending (a shell read of a slow
    // folder left behind, a worker past its last count), and exit would
    // tear the runtime's statics and thread keys down beside them (once, on
    // a busy machine, exit waited for good on a thread key that a thread
    // gone meanwhile still held). ExitProcess stops the other threads
    // first; the libraries' shut-down has run and the settings are written.
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
}
