// Which processes hold the watched path open, and what they are called.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

// What a walk shows of itself to a thread that watches it: nothing it does
// costs the walk a system call but waking that thread from its sleep.
struct WalkProgress {
  // The walks begun and ended: odd while one runs.
  std::atomic<uint32_t> walks{0};
  // The process the walk is reading.
  std::atomic<int32_t> processId{0};
  // Set while the watching thread sleeps until a walk begins (a futex word).
  std::atomic<uint32_t> watcherSleeps{0};
};

// Writes the line "访问路径的进程: NAME" once for every open descriptor, in every
// process this user may inspect, whose target contains watchedPath anywhere as
// a run of bytes. Processes or descriptors that vanish or are not readable
// during the walk are passed over without a message.
// Its progress goes to *progress, when given.
void scanProcessesForPath(const std::string &watchedPath, int outputFd = STDOUT_FILENO,
                          WalkProgress *progress = nullptr);

// The short name of a process: the last path component of its first
// command-line argument, empty when nothing can be read.
std::string getProcessName(int processId);

// getProcessName for a command-line file named relative to an open directory
// (AT_FDCWD for an absolute or working-directory path).
std::string getProcessNameAt(int directoryFd, const char *commandLinePath);

// The name rule on raw command-line bytes: the first argument ends at the first
// NUL or newline within the first 1023 bytes, and only what follows its last
// slash is kept.
std::string shortNameFromCommandLine(std::string_view commandLine);
