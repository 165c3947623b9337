#include "watch/walk_watcher.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "output/output_line.h"
#include "watch/architecture.h"

namespace {

constexpr long long kFirstReportMs = 2000;
constexpr long long kReportEveryMs = 10000;
// How often a running walk is looked at: a walk held up is named within
// 2.5 s, and a quick one is rarely seen at all.
constexpr long long kLookEveryMs = 500;
constexpr size_t kStackSize = size_t{64} * 1024;

constexpr char kHeldWalkLabel[] = "警告: 上一事件之后的进程遍历已进行 ";
constexpr char kSecondsLabel[] = " 秒，正在读取进程 ";

// The time as this ABI's clock_gettime and futex take it: 32-bit on 32-bit
// ABIs, which every Android release allows apps. The C library's calls there
// try the 64-bit-time calls first, which Android refuses before 11.
struct KernelTime {
  long seconds;
  long nanoseconds;
};

long long monotonicMs() {
  KernelTime now{};
  whotouchSystemCall(__NR_clock_gettime, CLOCK_MONOTONIC, reinterpret_cast<long>(&now), 0, 0);
  return now.seconds * 1000LL + now.nanoseconds / 1000000;
}

// Sleeps while *word holds value, for at most timeoutMs (for ever when
// negative). False when the kernel cannot wait so.
bool sleepWhile(std::atomic<uint32_t> *word, uint32_t value, long long timeoutMs) {
  const KernelTime timeout{static_cast<long>(timeoutMs / 1000),
                           static_cast<long>(timeoutMs % 1000 * 1000000)};
  return whotouchSystemCall(__NR_futex, reinterpret_cast<long>(word), FUTEX_WAIT_PRIVATE, value,
                            timeoutMs < 0 ? 0 : reinterpret_cast<long>(&timeout)) != -ENOSYS;
}

// The name the kernel keeps beside the command line, read without the
// process's memory lock, which whoever holds up the walk may hold.
void appendCommandName(LineBuffer *line, int processId) {
  LineBuffer path;
  appendText(&path, "/proc/");
  appendDecimal(&path, static_cast<unsigned long>(processId));
  appendText(&path, "/comm");
  appendText(&path, std::string_view("\0", 1));
  const long fd = whotouchSystemCall(__NR_openat, AT_FDCWD, reinterpret_cast<long>(path.text),
                                     O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return;
  char name[64];
  const long length =
      whotouchSystemCall(__NR_read, fd, reinterpret_cast<long>(name), sizeof name, 0);
  whotouchSystemCall(__NR_close, fd, 0, 0, 0);
  if (length <= 0) return;
  const size_t nameLength = static_cast<size_t>(length) - (name[length - 1] == '\n' ? 1 : 0);
  appendEscaped(line, std::string_view(name, nameLength));
}

void reportHeldWalk(int errorFd, long long heldMs, int processId) {
  LineBuffer line;
  appendText(&line, kHeldWalkLabel);
  appendDecimal(&line, static_cast<unsigned long>(heldMs / 1000));
  appendText(&line, kSecondsLabel);
  appendDecimal(&line, static_cast<unsigned long>(processId));
  appendText(&line, ": ");
  appendCommandName(&line, processId);
  appendText(&line, "\n");
  whotouchSystemCall(__NR_write, errorFd, reinterpret_cast<long>(line.text),
                     static_cast<long>(line.length), 0);
}

// Looks at the walks until the tool ends: sleeps while none runs, looks at a
// running one every kLookEveryMs.
void watchWalks(WalkProgress *progress, int errorFd) {
  uint32_t watchedWalk = 0;
  long long since = 0, nextReport = 0;
  for (;;) {
    const uint32_t walks = progress->walks.load();
    if (walks % 2 == 0) {
      progress->watcherSleeps.store(1);
      const bool slept = sleepWhile(&progress->walks, walks, -1);
      progress->watcherSleeps.store(0);
      if (!slept) return;
      continue;
    }
    const long long now = monotonicMs();
    if (walks != watchedWalk) {
      watchedWalk = walks;
      since = now;
      nextReport = now + kFirstReportMs;
    } else if (now >= nextReport) {
      reportHeldWalk(errorFd, now - since, progress->processId.load(std::memory_order_relaxed));
      nextReport = now + kReportEveryMs;
    }
    if (!sleepWhile(&progress->walks, walks, kLookEveryMs)) return;
  }
}

// What the new thread is given; it lives in startWalkWatcher's frame until
// the thread has said whether it entered the confinement.
struct WatcherStart {
  WalkProgress *progress;
  int errorFd;
  const Confinement *confinement;
  std::atomic<uint32_t> entered{0};  // 1: entered, or none given; 2: refused
};

int runWatcher(void *argument) {
  auto *start = static_cast<WatcherStart *>(argument);
  WalkProgress *const progress = start->progress;
  const int errorFd = start->errorFd;
  const bool entered = start->confinement == nullptr || enterConfinement(*start->confinement);
  start->entered.store(entered ? 1 : 2);
  whotouchSystemCall(__NR_futex, reinterpret_cast<long>(&start->entered), FUTEX_WAKE_PRIVATE, 1, 0);
  watchWalks(progress, errorFd);
  return 0;
}

}  // namespace

bool startWalkWatcher(WalkProgress *progress, int errorFd, const Confinement *confinement) {
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void *stack = mmap(nullptr, page + kStackSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return true;
  (void)mprotect(stack, page, PROT_NONE);  // a guard below the stack
  WatcherStart start{progress, errorFd, confinement};
  // A thread of the tool's own, not the C library's, whose creation tries
  // clone3 first: Android's filter refuses it apps before Android 15.
  constexpr int kThread =
      CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
  if (clone(runWatcher, static_cast<char *>(stack) + page + kStackSize, kThread, &start) == -1) {
    munmap(stack, page + kStackSize);
    return true;
  }
  while (start.entered.load() == 0) sleepWhile(&start.entered, 0, -1);
  return start.entered.load() == 1;
}
