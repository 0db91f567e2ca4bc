// The start's repair of what killed builds left behind, as the main window
// runs it and tells it: the repair (RepairInterruptedSwaps) runs on a thread
// beside the window's, since it may wait for a disk, a network share or
// another copy of the program, and what it did is told in one message that
// fits on the screen however many albums it names.
#pragma once

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/AlbumFolder.h"
#include "app/AlbumRepair.h"
#include "app/Translations.h"
#include "app/untReport.h"
#include "classlib/WinHandles.h"

namespace album {

// The longest line the start's message shows (a longer path or line is cut
// in its middle), and the most lines it gives the albums of one kind when it
// tells several kinds.
inline constexpr std::size_t kRepairLineChars = kReportLineChars;
inline constexpr std::size_t kRepairLinesPerKind = 4;

// The message that tells Repairs in Texts' language ("" for none). One
// album is told in a sentence; several are told kind by kind (completed,
// cleared, not completed, cannot be looked at, dropped from the list), each
// kind naming its first albums and counting the rest, then the user's files
// the repairs moved, kept or put back, and the helper folders kept for
// them; the message as a whole is cut as ReportText cuts it. Warning:
// something other than a completed swap is told.
std::wstring StartRepairText(const std::vector<TSwapRepair>& Repairs, const TTranslation& Texts, bool& Warning);

// Runs RepairInterruptedSwaps on a thread of its own. Start, Take and the
// destructor are called on one thread (the window's).
class TStartRepair {
public:
    TStartRepair() = default;
    // A repair still running is left to end on its own, or with the
    // process: a swap cut off that way is completed by the next start, as
    // after a kill.
    ~TStartRepair();
    TStartRepair(const TStartRepair&) = delete;
    TStartRepair& operator=(const TStartRepair&) = delete;

    // Starts the repair of the albums of Folder and of those listed as
    // running (once; a second call does nothing). When it is done, Message
    // is posted to Window.
    void Start(const std::wstring& Folder, HWND Window, UINT Message);
    // The repair has been started and has not yet ended.
    bool Running() const;
    // An event set once the repair has ended (to wait for it beside the
    // window's messages); nullptr before Start. Owned by this object.
    HANDLE DoneEvent() const { return state_ ? state_->Ended.Get() : nullptr; }
    // What the repair did, once it is done (empty before, and after the
    // first call that returned it).
    std::vector<TSwapRepair> Take();

private:
    struct TState {
        std::mutex Lock;
        bool Done = false;
        std::vector<TSwapRepair> Repairs;
        // Set with Done.
        classlib::TOwnedKernelHandle Ended{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    };
    std::shared_ptr<TState> state_;
    // The repair's thread, never waited for here: it holds its state, and
    // its end (the system's clean-up of what the repair used) may wait for
    // this thread's messages. Closed with this object.
    classlib::TOwnedKernelHandle thread_;
};

}  // namespace album
