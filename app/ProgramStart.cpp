#include "app/ProgramStart.h"

#include "app/BackgroundRead.h"
#include "app/EndingBuilds.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/platform/MetafileImport.h"

namespace album {

void InstallImageFormats() { imaging::PxInstallBuiltInFormats(); }

bool EndReads(DWORD Ms)
{
    // A cancelled build's worker that ends from now on leaves what it would
    // keep of its work folder to the next start; what one kept before is
    // named once the reads are over.
    SetBuildMessagesEnded(true);
    TBackgroundRead::AbandonAll();
    const ULONGLONG start = ::GetTickCount64();
    const bool ended = TBackgroundRead::WaitForAll(Ms);
    ShowLateUsersFiles();
    if (!ended) return false;
    const ULONGLONG spent = ::GetTickCount64() - start;
    return imaging::PxWaitForMetafilePlayers(spent < Ms ? unsigned(Ms - spent) : 0);
}

}  // namespace album
