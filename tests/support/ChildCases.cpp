/*
 * Runs a table of cases in child copies of this test program, so that a case which kills its
 * process fails alone. The parent starts a child filtered to the current test with an environment
 * variable naming a log file and a first case. The child sees the variable, runs the cases from
 * there on and appends a start record before and an end record after each one, flushing both, so a
 * crash leaves a start with no end. The parent polls the log while the child runs, reports each
 * failed message, blames the last started case when the child dies or stalls, and starts a new
 * child after it with a fresh log.
 */
#include "ChildCases.h"

#include <windows.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace testsupport {

namespace {

// Holds "<log path>|<first case>" and is set only while a child is being launched.
constexpr const wchar_t* kChildVariable = L"VELMO_CHILD_CASES";

std::wstring Variable(const wchar_t* Name)
{
    // With no buffer the call returns the size needed, including the terminating null, or 0 when
    // the variable is unset.
    const DWORD n = ::GetEnvironmentVariableW(Name, nullptr, 0);
    if (n == 0) return std::wstring();
    std::wstring value(n, L'\0');
    // The second call returns the length without the null, which drops the terminator the buffer
    // had room for.
    value.resize(::GetEnvironmentVariableW(Name, value.data(), n));
    return value;
}

// The child's side: runs the cases from First on, writing "start i" before
// and "end i <length>\n<message>" after each to the file Log.
void RunAsChild(const std::wstring& Log, std::size_t First, std::size_t Count,
                const std::function<std::string(std::size_t)>& Case)
{
    // The log is opened in binary mode so that the byte count in each end record matches what
    // ReadLog reads back.
    FILE* out = ::_wfopen(Log.c_str(), L"ab");
    if (!out) return;
    for (std::size_t i = First; i < Count; ++i) {
        // The start record is flushed before the case runs, so a case that ends the process still
        // leaves its start in the log.
        std::fprintf(out, "start %zu\n", i);
        std::fflush(out);
        std::string message;
        try {
            message = Case(i);
        } catch (const std::exception& e) {
            message = std::string("raised ") + e.what();
        } catch (...) {
            message = "raised an exception";
        }
        // The length is written before the message, so messages that hold spaces or newlines can
        // be read back whole.
        std::fprintf(out, "end %zu %zu\n", i, message.size());
        std::fwrite(message.data(), 1, message.size(), out);
        std::fflush(out);
    }
    std::fclose(out);
}

// Starts this program as a child that runs the current test with the child
// variable set to Value; its output goes nowhere.
HANDLE StartChild(const std::wstring& Value)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string full = std::string(test->test_suite_name()) + "." + test->name();
    // A sharded run hands its shard to the child too, which would then run
    // nothing when the test falls into another shard.
    const std::wstring shards = Variable(L"GTEST_TOTAL_SHARDS"), index = Variable(L"GTEST_SHARD_INDEX");
    ::SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", nullptr);
    ::SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", nullptr);
    ::SetEnvironmentVariableW(kChildVariable, Value.c_str());
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=" +
                           std::wstring(full.begin(), full.end()) + L" --gtest_also_run_disabled_tests";
    // The handle is inheritable, and CreateProcessW is told to inherit handles, so the child's
    // three standard streams all go to NUL.
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr);
    STARTUPINFOW start{};
    start.cb = sizeof(start);
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = null;
    start.hStdOutput = null;
    start.hStdError = null;
    PROCESS_INFORMATION info{};
    const BOOL started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                          nullptr, &start, &info);
    ::SetEnvironmentVariableW(kChildVariable, nullptr);
    // Only shard variables that held a value are restored; a variable that was unset stays
    // cleared.
    if (!shards.empty()) ::SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", shards.c_str());
    if (!index.empty()) ::SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", index.c_str());
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (!started) return nullptr;
    ::CloseHandle(info.hThread);
    return info.hProcess;
}

// What the child's log says so far: the cases ended (with their messages)
// and the last one started.
struct TLog {
    std::vector<std::pair<std::size_t, std::string>> Ended;
    bool Started = false;
    std::size_t LastStarted = 0;
};

TLog ReadLog(const std::wstring& Log)
{
    TLog r;
    std::string bytes;
    if (FILE* f = ::_wfopen(Log.c_str(), L"rb")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            bytes.append(buffer, n);
        std::fclose(f);
    }
    std::istringstream in(bytes);
    std::string word;
    while (in >> word) {
        std::size_t i = 0;
        if (word == "start" && in >> i) {
            r.Started = true;
            r.LastStarted = i;
            // Skips the newline after the index.
            in.get();
        } else if (word == "end") {
            std::size_t length = 0;
            // A record cut short by a killed child stops the parse, so the partial record is
            // dropped.
            if (!(in >> i >> length)) break;
            // Skips the one newline after the length. For example, "end 3 5\nhello" gives case 3
            // the message "hello".
            in.get();
            std::string message(length, '\0');
            if (!in.read(message.data(), static_cast<std::streamsize>(length))) break;
            r.Ended.emplace_back(i, std::move(message));
        } else {
            break;
        }
    }
    return r;
}

}  // namespace

void RunCasesInChildren(std::size_t Count, const std::function<std::string(std::size_t)>& Case,
                        const std::function<std::string(std::size_t)>& Name, unsigned Stall)
{
    const std::wstring child = Variable(kChildVariable);
    if (!child.empty()) {
        const std::size_t bar = child.find(L'|');
        // This is the child's side: it parses the first case from the text after '|'.
        RunAsChild(child.substr(0, bar), static_cast<std::size_t>(std::stoull(child.substr(bar + 1))), Count, Case);
        return;
    }
    TempDir dir;
    std::size_t next = 0;
    for (int children = 0; next < Count; ++children) {
        // Each child gets its own log in the temporary directory, named by its count.
        const std::wstring log = dir.File(L"cases" + std::to_wstring(children) + L".log");
        HANDLE process = StartChild(log + L"|" + std::to_wstring(next));
        ASSERT_NE(process, nullptr) << "the child could not start";
        // Waits while the child ends cases; one that ends none for Stall
        // milliseconds is ended here.
        std::size_t ended = 0;
        bool hung = false;
        for (DWORD waited = 0;;) {
            if (::WaitForSingleObject(process, 200) == WAIT_OBJECT_0) break;
            const std::size_t now = ReadLog(log).Ended.size();
            // Time is counted only while no new case ends, and any progress resets it. With Stall
            // at 60000, the child is ended after 300 polls of 200 ms with nothing new.
            waited = now == ended ? waited + 200 : 0;
            ended = now;
            if (waited >= Stall) {
                ::TerminateProcess(process, 1);
                ::WaitForSingleObject(process, INFINITE);
                hung = true;
                break;
            }
        }
        DWORD code = 0;
        ::GetExitCodeProcess(process, &code);
        ::CloseHandle(process);
        const TLog r = ReadLog(log);
        for (const auto& [i, message] : r.Ended)
            if (!message.empty())
                ADD_FAILURE() << Name(i) << ": " << message;
        // The next case after the last one ended, or the child's own first case when it ended
        // none.
        const std::size_t done = r.Ended.empty() ? next : r.Ended.back().first + 1;
        if (done >= Count) break;
        // Stops rather than starting children without end when the child never reached the case it
        // was due to run.
        if (!r.Started || r.LastStarted < done) {
            ADD_FAILURE() << "the child ran no case from " << Name(done) << " on (exit code " << code << ")";
            return;
        }
        ADD_FAILURE() << Name(r.LastStarted) << ": "
                      << (hung ? "hung" : "ended the process (exit code " + std::to_string(code) + ")");
        // The next child starts just after the case that ended the process or hung.
        next = r.LastStarted + 1;
    }
}

}  // namespace testsupport
