/* Preloaded into 32-bit Wine running under qemu-i386 (user mode).
 *
 * QEMU hands every guest fault to the program with the fault number (trapno)
 * in the signal context set to -1. Wine decides what a SIGSEGV, SIGFPE,
 * SIGILL or SIGTRAP was from that number, so under QEMU an access violation,
 * a guard-page hit, a division by zero or an int3 all become "illegal
 * instruction" and the program dies. This library wraps the handlers Wine
 * installs for those signals and, when the number is missing, puts back the
 * one the processor would have reported, derived from the signal and its
 * si_code, before Wine's handler reads it. With a real kernel the number is
 * never -1 and the wrapper only passes the signal on.
 *
 * Freestanding (no C library headers): the few ABI facts are spelled out
 * below for i386 Linux; the real sigaction is found with dlsym(RTLD_NEXT). */

#define SIGILL 4
#define SIGTRAP 5
#define SIGBUS 7
#define SIGFPE 8
#define SIGSEGV 11
#define SA_SIGINFO 4
#define SI_KERNEL 0x80
#define FPE_INTDIV 1
#define FPE_INTOVF 2
#define TRAP_TRACE 2
#define RTLD_NEXT ((void *)-1)

/* Processor exception numbers. */
enum { T_DIVIDE = 0, T_TRACE = 1, T_BREAKPOINT = 3, T_INVALID_OPCODE = 6, T_GENERAL_PROTECTION = 13,
       T_PAGE_FAULT = 14, T_FPU = 16 };

typedef struct {
  int si_signo, si_errno, si_code;
} siginfo_head;
typedef void handler_fn(int, siginfo_head *, void *);

/* glibc's struct sigaction on i386: handler, 128-byte mask, flags, restorer. */
struct sigaction_i386 {
  handler_fn *handler;
  unsigned long mask[32];
  int flags;
  void (*restorer)(void);
};

/* ucontext_t: uc_flags, uc_link, uc_stack (3 words), then the general
 * registers of the machine context; trapno is register 12. */
enum { GREGS_OFFSET = 20, REG_TRAPNO = 12 };

extern void *dlsym(void *handle, const char *name);

static handler_fn *wine_handler[65];

static int wrapped(int sig) {
  return sig == SIGILL || sig == SIGTRAP || sig == SIGFPE || sig == SIGSEGV;
}

static int trap_number(int sig, int code) {
  switch (sig) {
  case SIGILL:
    return T_INVALID_OPCODE;
  case SIGTRAP:
    return code == TRAP_TRACE ? T_TRACE : T_BREAKPOINT;
  case SIGFPE:
    return code == FPE_INTDIV || code == FPE_INTOVF ? T_DIVIDE : T_FPU;
  default: /* SIGSEGV: QEMU raises general-protection faults as SI_KERNEL */
    return code == SI_KERNEL ? T_GENERAL_PROTECTION : T_PAGE_FAULT;
  }
}

static void fix_and_forward(int sig, siginfo_head *info, void *context) {
  int *trapno = (int *)((char *)context + GREGS_OFFSET) + REG_TRAPNO;
  if (*trapno == -1) *trapno = trap_number(sig, info->si_code);
  wine_handler[sig](sig, info, context);
}

__attribute__((visibility("default"))) int sigaction(int sig, const struct sigaction_i386 *act,
                                                     struct sigaction_i386 *old) {
  static int (*real)(int, const struct sigaction_i386 *, struct sigaction_i386 *);
  if (!real) real = (int (*)(int, const struct sigaction_i386 *, struct sigaction_i386 *))dlsym(RTLD_NEXT, "sigaction");
  struct sigaction_i386 mine;
  handler_fn *previous = wrapped(sig) ? wine_handler[sig] : 0;
  /* Real handlers only: SIG_DFL and SIG_IGN are 0 and 1. */
  if (act && wrapped(sig) && (act->flags & SA_SIGINFO) && (unsigned long)act->handler > 1) {
    mine = *act;
    wine_handler[sig] = act->handler;
    mine.handler = fix_and_forward;
    act = &mine;
  } else if (act && wrapped(sig)) {
    wine_handler[sig] = 0;
  }
  int rc = real(sig, act, old);
  if (old && old->handler == fix_and_forward) old->handler = previous;
  return rc;
}
