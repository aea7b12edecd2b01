/* Checks that 32-bit Wine under qemu-i386 reports processor faults as Windows
 * does (the repair of cmake/wine32/trapno-fix.c): an access violation on a
 * write and on a read, int3, an integer division by zero and a guard-page
 * hit each reach a vectored handler with their own code and address, and
 * execution resumes. Prints the codes; exit code 0 when all are right. */
#include <windows.h>
#include <stdio.h>

static volatile DWORD skip, code, address;
static volatile ULONG_PTR info[2];

static LONG CALLBACK handler(EXCEPTION_POINTERS *e) {
  code = e->ExceptionRecord->ExceptionCode;
  address = (DWORD)(ULONG_PTR)e->ExceptionRecord->ExceptionAddress;
  info[0] = e->ExceptionRecord->ExceptionInformation[0];
  info[1] = e->ExceptionRecord->ExceptionInformation[1];
  if (address != e->ContextRecord->Eip) code = 0;
  e->ContextRecord->Eip += skip; /* past the faulting instruction */
  return EXCEPTION_CONTINUE_EXECUTION;
}

static int failures;

static void expect(const char *what, DWORD want, ULONG_PTR rw, ULONG_PTR at) {
  int ok = code == want && (want != EXCEPTION_ACCESS_VIOLATION || (info[0] == rw && info[1] == at));
  printf("%-24s %08lx %s\n", what, (unsigned long)code, ok ? "ok" : "WRONG");
  failures += !ok;
  code = 0;
}

int main(void) {
  AddVectoredExceptionHandler(1, handler);
  char *guard = VirtualAlloc(NULL, 4096, MEM_COMMIT, PAGE_READWRITE | PAGE_GUARD);

  skip = 6; /* movl $1, (%eax) */
  __asm__ volatile("movl $0, %%eax; movl $1, (%%eax)" ::: "eax", "memory");
  expect("write access violation", EXCEPTION_ACCESS_VIOLATION, 1, 0);
  skip = 2; /* movl (%eax), %eax */
  __asm__ volatile("movl $16, %%eax; movl (%%eax), %%eax" ::: "eax", "memory");
  expect("read access violation", EXCEPTION_ACCESS_VIOLATION, 0, 16);
  skip = 1;
  __asm__ volatile("int3" ::: "memory");
  expect("breakpoint", EXCEPTION_BREAKPOINT, 0, 0);
  skip = 2; /* idivl %ecx */
  __asm__ volatile("xorl %%ecx, %%ecx; movl $5, %%eax; cltd; idivl %%ecx" ::: "eax", "ecx", "edx", "memory");
  expect("division by zero", EXCEPTION_INT_DIVIDE_BY_ZERO, 0, 0);
  skip = 0; /* the guard is gone afterwards: the read is retried */
  __asm__ volatile("movl %0, %%eax; movl (%%eax), %%eax" ::"r"(guard) : "eax", "memory");
  expect("guard page", STATUS_GUARD_PAGE_VIOLATION, 0, 0);
  return failures != 0;
}
