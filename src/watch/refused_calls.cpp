// The tool's handler of SIGSYS, the signal by which a system-call filter
// refuses a call. Two filters may refuse one:
// - the tool's own confinement, which traps every call off its list: the
//   handler names the call on standard error and ends the tool, and the call
//   never takes effect (the filter stops it before the kernel runs it, whatever
//   a handler then does);
// - Android's filter for apps, under which a terminal app's shell and all it
//   starts run: the handler makes the refused call fail with ENOSYS, as a call
//   the kernel does not know. The C library's start-up makes two such calls
//   (set_robust_list, rseq) and copes with their failure, but the signal's
//   default action would end the process first. So the device builds enter at
//   whotouchStart, before that start-up, and install the handler there. The
//   tool's own calls are all on Android's list.
//
// Nothing of the C library may run before its start-up (errno and the thread
// pointer are not set up, a static-pie binary is not yet relocated), so this
// file makes its system calls itself, and is built without the stack
// protector and without zeroing (cmake/hardening.cmake).

#include <errno.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdint>

#include "watch/architecture.h"
#include "watch/confinement.h"

asm(".pushsection .text\n" WHOTOUCH_ENTRY_ASM WHOTOUCH_SYSTEM_CALL_ASM ".popsection");

#ifdef WHOTOUCH_RESTORER
#define WHOTOUCH_RESTORER_FLAG 0x04000000 /* SA_RESTORER */
#else
#define WHOTOUCH_RESTORER_FLAG 0
#define WHOTOUCH_RESTORER nullptr
#endif

namespace {

// si_code of a SIGSYS sent by a system-call filter (the kernel's SYS_SECCOMP;
// the C library's headers lack it).
constexpr int kSentByAFilter = 1;

// The kernel's own layout of a signal action, as rt_sigaction takes it.
struct KernelSignalAction {
  void (*handler)(int, siginfo_t *, void *);
  unsigned long flags;
  void (*restorer)();
  uint32_t mask[2];
};

void setAction(void (*handler)(int, siginfo_t *, void *), unsigned long flags) {
  const KernelSignalAction action{
      handler, flags | WHOTOUCH_RESTORER_FLAG, WHOTOUCH_RESTORER, {0, 0}};
  whotouchSystemCall(__NR_rt_sigaction, SIGSYS, reinterpret_cast<long>(&action), 0,
                     sizeof action.mask);
}

void unblockSigsys() {
  const uint32_t onlySigsys[2] = {1U << (SIGSYS - 1), 0};
  whotouchSystemCall(__NR_rt_sigprocmask, SIG_UNBLOCK, reinterpret_cast<long>(onlySigsys), 0,
                     sizeof onlySigsys);
}

// A SIGSYS sent by another process (kill -SYS) still ends the tool as it
// would without the handler.
void handleSigsys(int, siginfo_t *info, void *context) {
  if (info->si_code == kSentByAFilter && info->si_errno == kRefusedByTheConfinement) {
    whotouchReportRefusedCall(info->si_syscall, info->si_arch);
  }
  if (info->si_code == kSentByAFilter) {
    WHOTOUCH_CALL_RESULT(static_cast<ucontext_t *>(context)) = -ENOSYS;
    return;
  }
  whotouchEndAsBadSystemCall();
}

}  // namespace

void whotouchEndAsBadSystemCall() {
  setAction(nullptr, 0);  // SIG_DFL
  unblockSigsys();
  whotouchSystemCall(__NR_kill, whotouchSystemCall(__NR_getpid, 0, 0, 0, 0), SIGSYS, 0, 0);
  whotouchSystemCall(__NR_exit_group, 128 + SIGSYS, 0, 0, 0);
  __builtin_unreachable();
}

// A SIGSYS that arrives blocked would end the process whatever its handler,
// so one left blocked by whoever started the tool is unblocked.
void whotouchInstallRefusedCallHandler() {
  setAction(handleSigsys, SA_SIGINFO);
  unblockSigsys();
}
