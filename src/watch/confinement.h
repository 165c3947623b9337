// Confining the running tool to what its read loop needs.
#pragma once

#include <linux/filter.h>

#include <cstdint>
#include <vector>

// The data of the confinement's trap, by which the SIGSYS handler tells the
// tool's own refusals from those of Android's filter for apps.
constexpr int kRefusedByTheConfinement = 0x5754;

// What each of the tool's threads enters once the watch is placed: a
// system-call filter that allows only what the read loop, the walk, the line
// writer and the walk's watcher call: reading the notification descriptor,
// listing /proc and reading its links and command lines, opening only for
// reading, writing the lines, memory that is never executable, waiting and
// telling the time, and signals only to itself. Any other call, or a call of
// another architecture's numbering, is trapped before it takes effect, and
// the tool's SIGSYS handler names it on standard error and ends the tool.
//
// Opening for reading is not kept to /proc: the filter sees no path, and
// Landlock, which would, refuses a process it restricts the descriptors of
// every process outside its domain (its ptrace rule), so the walk would name
// nobody.
using Confinement = std::vector<sock_filter>;

// Takes no new privileges from here on (threads started later inherit that),
// installs the SIGSYS handler and builds the filter.
Confinement prepareConfinement();

// Puts the calling thread under the confinement: with seccomp(), or where the
// kernel lacks it (before 3.17) with prctl(). Allocates nothing and leaves
// errno alone, so that any of the tool's threads may call it. False when the
// kernel takes no filter.
bool enterConfinement(const Confinement &confinement);

// Ends the tool for a call its confinement refused: one line on standard
// error, the call's number and, for this build's own numbering, its name;
// then SIGSYS's default action. Called by the SIGSYS handler.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void whotouchReportRefusedCall(
    int call, uint32_t architecture);

// SIGSYS's default action: "Bad system call", status 159.
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void whotouchEndAsBadSystemCall();

// Installs the tool's SIGSYS handler (refused_calls.cpp) and unblocks SIGSYS.
extern "C" __attribute__((visibility("hidden"))) void whotouchInstallRefusedCallHandler();
