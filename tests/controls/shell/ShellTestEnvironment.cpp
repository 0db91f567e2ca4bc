// The settings every shell control test runs with.
#include <gtest/gtest.h>

#include "controls/shell/ShellBase.h"
#include "controls/shell/ShellList.h"

namespace {

// The tests look at a list's items right after they set its folder (as a
// caller may): the fill they start waits for its read however loaded the
// machine running them is, within a bound that only a fault reaches. The
// tests of the fill's own course set the program's short wait (or none)
// for themselves.
class ShellTestEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        shell::TShellList::FillReadWaitMs = 30000;
        // A folder a control cannot open is told in a message box, which
        // would wait for a click: the tests that look at it watch the hook.
        shell::FolderErrorHook = [](HWND, const std::wstring&) {};
    }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ShellTestEnvironment);

}  // namespace
