// Everything the tool's code knows of the architecture it is built for, in
// one place: adding an architecture means one block here.
//
// Per architecture:
// - kAuditArchitecture: how a system-call filter names this build's calls
//   (an x86_64 process can also make i386 calls, whose numbers mean others);
// - kMapMemoryCall: the call that maps memory with its arguments in registers,
//   where a filter sees them (32-bit ABIs' mmap takes them in memory);
// - WHOTOUCH_CALL_RESULT(context): where a signal handler finds, and may
//   change, the result of the call that raised the signal;
// - WHOTOUCH_ENTRY_ASM: whotouchStart, the device builds' entry, which keeps
//   the register the kernel set for the C library's _start (the address of a
//   function to run at exit, none for a static binary) across the call that
//   installs the SIGSYS handler, then goes on to _start;
// - WHOTOUCH_SYSTEM_CALL_ASM: whotouchSystemCall, which moves a C call's
//   arguments to where the kernel takes a system call's;
// - WHOTOUCH_RESTORER: the function a handler returns through, where the
//   kernel has none of its own (x86_64).
#pragma once

#include <linux/audit.h>
#include <sys/syscall.h>

#include <cstdint>

// Symbols of the tool's own assembly are hidden: the device entry runs before
// a static-pie binary has relocated itself, so whatever it reaches must be
// reached relative to the code, never through the global offset table.
#if defined(__thumb__)
#define WHOTOUCH_FUNCTION(name) \
  ".globl " name "; .hidden " name "; .type " name ", %function; .thumb_func; " name ":"
#else
#define WHOTOUCH_FUNCTION(name) \
  ".globl " name "; .hidden " name "; .type " name ", %function; " name ":"
#endif

#if defined(__x86_64__)
constexpr uint32_t kAuditArchitecture = AUDIT_ARCH_X86_64;
#define WHOTOUCH_CALL_RESULT(context) (context)->uc_mcontext.gregs[REG_RAX]
#define WHOTOUCH_ENTRY_ASM                                                   \
  WHOTOUCH_FUNCTION("whotouchStart")                                         \
  "mov %rdx, %r12; call whotouchInstallRefusedCallHandler; mov %r12, %rdx\n" \
  "jmp _start\n" WHOTOUCH_FUNCTION("whotouchReturnFromHandler") "mov $15, %eax; syscall\n"
#define WHOTOUCH_SYSTEM_CALL_ASM          \
  WHOTOUCH_FUNCTION("whotouchSystemCall") \
  "mov %rdi, %rax; mov %rsi, %rdi; mov %rdx, %rsi; mov %rcx, %rdx; mov %r8, %r10; syscall; ret\n"
#define WHOTOUCH_RESTORER whotouchReturnFromHandler

#elif defined(__i386__)
constexpr uint32_t kAuditArchitecture = AUDIT_ARCH_I386;
#define WHOTOUCH_CALL_RESULT(context) (context)->uc_mcontext.gregs[REG_EAX]
#define WHOTOUCH_ENTRY_ASM           \
  WHOTOUCH_FUNCTION("whotouchStart") \
  "mov %edx, %esi; call whotouchInstallRefusedCallHandler; mov %esi, %edx; jmp _start\n"
#define WHOTOUCH_SYSTEM_CALL_ASM                                                       \
  WHOTOUCH_FUNCTION("whotouchSystemCall")                                              \
  "push %ebx; push %esi; mov 12(%esp), %eax; mov 16(%esp), %ebx; mov 20(%esp), %ecx\n" \
  "mov 24(%esp), %edx; mov 28(%esp), %esi; int $0x80; pop %esi; pop %ebx; ret\n"

#elif defined(__aarch64__)
constexpr uint32_t kAuditArchitecture = AUDIT_ARCH_AARCH64;
#define WHOTOUCH_CALL_RESULT(context) (context)->uc_mcontext.regs[0]
#define WHOTOUCH_ENTRY_ASM           \
  WHOTOUCH_FUNCTION("whotouchStart") \
  "mov x19, x0; bl whotouchInstallRefusedCallHandler; mov x0, x19; b _start\n"
#define WHOTOUCH_SYSTEM_CALL_ASM          \
  WHOTOUCH_FUNCTION("whotouchSystemCall") \
  "mov x8, x0; mov x0, x1; mov x1, x2; mov x2, x3; mov x3, x4; svc 0; ret\n"

#elif defined(__arm__)
constexpr uint32_t kAuditArchitecture = AUDIT_ARCH_ARM;
#define WHOTOUCH_CALL_RESULT(context) (context)->uc_mcontext.arm_r0
#define WHOTOUCH_ENTRY_ASM           \
  WHOTOUCH_FUNCTION("whotouchStart") \
  "mov r4, r0; bl whotouchInstallRefusedCallHandler; mov r0, r4; b _start\n"
#define WHOTOUCH_SYSTEM_CALL_ASM                                                         \
  WHOTOUCH_FUNCTION("whotouchSystemCall")                                                \
  "push {r7}; mov r7, r0; mov r0, r1; mov r1, r2; mov r2, r3; ldr r3, [sp, #4]; svc 0\n" \
  "pop {r7}; bx lr\n"

#else
#error "whotouch knows nothing of this architecture: add it to src/watch/architecture.h"
#endif

#ifdef __NR_mmap2
constexpr unsigned kMapMemoryCall = __NR_mmap2;
#else
constexpr unsigned kMapMemoryCall = __NR_mmap;
#endif

extern "C" {
// A system call made directly: its result, or -errno, and errno untouched,
// so that a thread that shares the first thread's errno may call it.
__attribute__((visibility("hidden"))) long whotouchSystemCall(long number, long a, long b, long c,
                                                              long d);
#ifdef WHOTOUCH_RESTORER
__attribute__((visibility("hidden"))) void WHOTOUCH_RESTORER();
#endif
}
