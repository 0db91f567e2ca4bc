// How fast this machine answers a plain message right now, the control a
// test holds a window's answer times against. A shared machine's pace
// changes from minute to minute, so a time bound is taken from a control
// measured in the same run, just before or around what is timed: a busy
// machine moves the bound with it, a window that hangs still fails it.
#pragma once

#include <windows.h>

namespace testsupport {

// The time of Count plain round trips, one after another, of a message sent
// to a window that a thread of its own serves (nothing else runs there), in
// milliseconds: each waits for the other thread to be scheduled and for
// the system to pass the message, as every message of a window does.
double RoundTripsMs(int Count = 200);

// RoundTripsMs() on an idle machine of the kind the suite runs on (8
// processors under Wine).
inline constexpr double kIdleRoundTripsMs = 60;

// A bound in milliseconds for something timed beside ControlMs (a
// RoundTripsMs() measured in the same run): FloorMs, the bound on an idle
// machine, grown in the proportion the control ran slower than there.
DWORD PacedBoundMs(DWORD FloorMs, double ControlMs);

// PacedBoundMs(FloorMs, RoundTripsMs()): the bound for what is timed
// right after it.
DWORD PacedNowMs(DWORD FloorMs);

// RoundTripsMs() measured now, or the larger of it and Before (measured
// before what was timed): a pace that dropped while something was timed
// counts.
double ControlAfter(double Before);

}  // namespace testsupport
