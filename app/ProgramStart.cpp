#include "app/ProgramStart.h"

#include "app/BackgroundRead.h"
#include "imaging/io/core/FormatTable.h"
#include "imaging/io/platform/MetafileImport.h"

namespace album {

void InstallImageFormats() { imaging::PxInstallBuiltInFormats(); }

bool EndReads(DWORD Ms)
{
    TBackgroundRead::AbandonAll();
    const ULONGLONG start = ::GetTickCount64();
    if (!TBackgroundRead::WaitForAll(Ms)) return false;
    const ULONGLONG spent = ::GetTickCount64() - start;
    return imaging::PxWaitForMetafilePlayers(spent < Ms ? unsigned(Ms - spent) : 0);
}

}  // namespace album
