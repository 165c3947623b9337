#include "watch/confinement.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "output/output_line.h"
#include "watch/architecture.h"

namespace {

constexpr uint32_t kRefuse = SECCOMP_RET_TRAP | kRefusedByTheConfinement;

// Allowed whatever their arguments, the walk's calls first: the filter runs
// on every call, in order. The rest: the line writer's wait on a full output
// and the C library's report of a fatal error (writev), the walk's watcher
// (futex, clock_gettime; on 32-bit ABIs the calls with 32-bit times, which
// every Android release allows apps), the C library's allocator, the SIGPIPE
// default action once the reader has gone, the return from a signal handler
// (and the alternate stack, which AddressSanitizer's run-time asks about
// before a call that does not return, as in the refused-call report), a call
// restarted after a stop, and the end.
constexpr unsigned kAllowedCalls[] = {
    __NR_readlinkat,
    __NR_getdents64,
    __NR_close,
    __NR_read,
    __NR_write,
    __NR_writev,
    __NR_statfs,
#ifdef __NR_statfs64
    __NR_statfs64,
#endif
    __NR_geteuid,
#ifdef __NR_geteuid32
    __NR_geteuid32,
#endif
    __NR_ppoll,
#ifdef __NR_ppoll_time64
    __NR_ppoll_time64,
#endif
    __NR_futex,
#ifdef __NR_futex_time64
    __NR_futex_time64,
#endif
    __NR_clock_gettime,
#ifdef __NR_clock_gettime64
    __NR_clock_gettime64,
#endif
    __NR_brk,
    __NR_munmap,
    __NR_mremap,
    __NR_madvise,
    __NR_rt_sigaction,
    __NR_rt_sigprocmask,
    __NR_sigaltstack,
    __NR_getpid,
    __NR_gettid,
    __NR_rt_sigreturn,
#ifdef __NR_sigreturn
    __NR_sigreturn,
#endif
    __NR_restart_syscall,
    __NR_exit,
    __NR_exit_group,
};

// The low half of a call's argument, which is all of it on 32-bit ABIs. On
// 64-bit ones the calls below take these arguments as int (the kernel drops
// the high half) or test PROT_EXEC in the low half.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the low half comes first");
constexpr uint32_t lowHalfOfArgument(int index) {
  return static_cast<uint32_t>(offsetof(seccomp_data, args) + index * sizeof(uint64_t));
}

sock_filter loadWord(uint32_t offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
sock_filter returnWith(uint32_t action) { return BPF_STMT(BPF_RET | BPF_K, action); }
// A test that skips the next statement when the loaded argument passes.
sock_filter hasNoneOf(uint32_t bits) { return BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1); }
sock_filter isEqualTo(uint32_t value) { return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 1, 0); }

// Other calls jump past the block with the call's number still loaded.
void allowWhen(std::vector<sock_filter> *program, unsigned call, int argument, sock_filter test) {
  program->insert(program->end(), {BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 4),
                                   loadWord(lowHalfOfArgument(argument)), test, returnWith(kRefuse),
                                   returnWith(SECCOMP_RET_ALLOW)});
}

std::vector<sock_filter> readLoopFilter(pid_t self) {
  std::vector<sock_filter> program = {
      loadWord(offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArchitecture, 1, 0),
      returnWith(kRefuse),
      loadWord(offsetof(seccomp_data, nr)),
  };
  // A read-only open that creates or truncates does both.
  allowWhen(&program, __NR_openat, 2, hasNoneOf(O_ACCMODE | O_CREAT | O_TRUNC));
  for (const unsigned call : kAllowedCalls) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1));
    program.push_back(returnWith(SECCOMP_RET_ALLOW));
  }
  allowWhen(&program, kMapMemoryCall, 2, hasNoneOf(PROT_EXEC));
  allowWhen(&program, __NR_mprotect, 2, hasNoneOf(PROT_EXEC));
  allowWhen(&program, __NR_kill, 0, isEqualTo(static_cast<uint32_t>(self)));
  allowWhen(&program, __NR_tgkill, 0, isEqualTo(static_cast<uint32_t>(self)));
  program.push_back(returnWith(kRefuse));
  return program;
}

// The name of each of this build's system calls, from its C library's
// headers (generated at configuration: system_call_names.inc).
constexpr unsigned kNamedCalls[] = {
#define WHOTOUCH_CALL(name) __NR_##name,
#include "system_call_names.inc"
#undef WHOTOUCH_CALL
};
constexpr char kCallNames[] =
#define WHOTOUCH_CALL(name) #name "\0"
#include "system_call_names.inc"
#undef WHOTOUCH_CALL
    ;

const char *systemCallName(int call) {
  const char *name = kCallNames;
  for (const unsigned named : kNamedCalls) {
    if (named == static_cast<unsigned>(call)) return name;
    name += strlen(name) + 1;
  }
  return nullptr;
}

}  // namespace

Confinement prepareConfinement() {
  whotouchInstallRefusedCallHandler();
  (void)prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  return readLoopFilter(getpid());
}

bool enterConfinement(const Confinement &confinement) {
  const sock_fprog filter{static_cast<unsigned short>(confinement.size()),
                          const_cast<sock_filter *>(confinement.data())};
  const auto filterAddress = reinterpret_cast<long>(&filter);
  long result = whotouchSystemCall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, 0, filterAddress, 0);
  if (result == -ENOSYS) {
    result = whotouchSystemCall(__NR_prctl, PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filterAddress, 0);
  }
  return result == 0;
}

void whotouchReportRefusedCall(int call, uint32_t architecture) {
  LineBuffer line;
  appendText(&line, "错误: 本工具的系统调用限制拒绝了第 ");
  appendDecimal(&line, static_cast<unsigned>(call));
  appendText(&line, " 号调用");
  const char *name = architecture == kAuditArchitecture ? systemCallName(call) : nullptr;
  if (name != nullptr) {
    appendText(&line, " (");
    appendText(&line, name);
    appendText(&line, ")");
  }
  appendText(&line, "，工具就此结束\n");
  whotouchSystemCall(__NR_write, STDERR_FILENO, reinterpret_cast<long>(line.text),
                     static_cast<long>(line.length), 0);
  whotouchEndAsBadSystemCall();
}
