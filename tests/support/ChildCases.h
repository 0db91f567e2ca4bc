// Runs the cases of a table where one case may end the process (a fault in
// a system library, an assertion, a heap corrupted): the running test hands
// its table to RunCasesInChildren, which runs the same test again in a child
// process of this test program to run the cases there. A case that ends the
// child fails as that case alone ("ended the process"); the cases after it
// run in a new child. The parent's own process never runs a case.
//
// The child is told what to run through an environment variable; the test's
// body builds its table and calls RunCasesInChildren again in the child,
// which then runs the cases and returns. Not thread-safe: call it from the
// test's own thread, once per test.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// Case(i): "" when case i holds, else what went wrong. Name(i): the case's
// name in failure messages. Each failing case fails the running test with
// its name and message. Stall: a child that finishes no case for this many
// milliseconds is ended and its case fails as hung.
void RunCasesInChildren(std::size_t Count, const std::function<std::string(std::size_t)>& Case,
                        const std::function<std::string(std::size_t)>& Name, unsigned Stall = 60000);

}  // namespace testsupport
