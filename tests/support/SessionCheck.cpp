// Run by scripts/wine-exec.sh as the first program of a fresh test session,
// before the test program: waits until the session's mount manager gives the
// drive letters (drive C: listed, the manager answering requests). On a busy
// machine the platform now and then starts a session whose mount manager
// never comes up: files on C: still open, but no drive is listed, so every
// folder tree and file dialog of the session shows a computer without
// drives. The wrapper starts such a session again instead of running a
// whole test program in it.
//
// Exit code 0: the drives are there; 2: not within the time given (the first
// argument, in seconds; 60 when not given).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool MountManagerAnswers()
{
    const HANDLE manager = ::CreateFileW(L"\\\\.\\MountPointManager", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
    if (manager == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(manager);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 60;
    const ULONGLONG end = ::GetTickCount64() + static_cast<ULONGLONG>(seconds > 0 ? seconds : 60) * 1000;
    DWORD drives = 0;
    for (;;) {
        drives = ::GetLogicalDrives();
        if ((drives & (1u << 2)) != 0 && MountManagerAnswers()) return 0;
        if (::GetTickCount64() >= end) break;
        ::Sleep(100);
    }
    std::printf("session_check: no drive C: from the mount manager within %ld s (drives %08lx, manager %s)\n",
                seconds, static_cast<unsigned long>(drives), MountManagerAnswers() ? "answers" : "absent");
    return 2;
}
