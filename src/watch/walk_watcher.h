// Telling the analyst why the tool is silent: a walk that is held up.
#pragma once

#include "process/process_attribution.h"
#include "watch/confinement.h"

// Starts a thread that watches *progress: once one walk has run for 2 s, it
// writes to errorFd, in one line, how long the walk after the last event has
// run and which process it is reading (its pid and its name from
// /proc/PID/comm, which the kernel gives without the memory lock the command
// line needs); again every 10 s while that walk runs; nothing while walks are
// quick. The walk itself stays on the first thread: the tool's work is one
// thread's, only the watch over it is another's.
//
// The thread shares the first thread's thread-local storage (errno among it),
// so it allocates nothing and makes its system calls itself; it runs until
// the tool ends. It first enters *confinement, when given, and this returns
// once it has: true when it entered it, or when no confinement was given or
// no thread could be started (the walk then goes unwatched).
bool startWalkWatcher(WalkProgress *progress, int errorFd, const Confinement *confinement);
