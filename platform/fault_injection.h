// Faults and moments that tests make happen instead of waiting for them: a
// disk that fills after so many bytes, Ctrl-C or a stop of the whole process
// once so many bytes were written or a file was made, and workers that take
// their jobs latest first. Only test builds have them (SETUP_FAULT_INJECTION);
// elsewhere every hook is an empty inline function. A test in the process
// sets them through the calls below; a test that runs a program sets them
// through the environment, read once at start:
//   SETUP_FAULT_WRITE_QUOTA=BYTES      files hold at most BYTES together
//   SETUP_FAULT_INTERRUPT_AFTER=BYTES  Ctrl-C once BYTES were written
//   SETUP_FAULT_STOP_AFTER=B1,B2,...   the process stops itself (SIGSTOP)
//                                      once each count of bytes was written
//   SETUP_FAULT_WORKERS=latest-first   see SetWorkersLatestFirst
//   SETUP_FAULT_HOLD_BEFORE_ENTRY=N    see SetHoldBeforeEntry
// Bytes written count every output, sinks included; the quota only files.
#pragma once

#include <cstdint>

namespace platform::fault {

#ifdef SETUP_FAULT_INJECTION

// -1: no quota. A write that would pass it writes nothing and fails as a
// full disk does; deleting a file gives its bytes back.
void SetWriteQuota(int64_t bytes);
// -1: none. Ctrl-C (RequestInterrupt) once this many bytes were written.
void SetInterruptAfter(int64_t bytes);
// Ctrl-C when the next file is created.
void SetInterruptOnCreate(bool on);
// The workers' jobs wait until nothing else can run (every other worker idle
// or waiting too, and the caller waiting for its oldest job), then go latest
// first: the order that most tests how a run keeps directory order.
void SetWorkersLatestFirst(bool on);
bool WorkersLatestFirst();
// -1: none. A watched extraction's entry N (in directory order, from 0)
// waits before it begins until the extraction is stopped: a moment at which
// the user is sure to be in the middle of the unpack.
void SetHoldBeforeEntry(int64_t entry);
int64_t HoldBeforeEntry();
// What a disk under the quota has left (-1: no quota), for the checks of free
// space made before writing.
int64_t FreeUnderQuota();
// Called with each file's path once it is created (null: none), on the
// creating thread: a test's barrier or its look at the moment.
void SetCreateHook(void (*hook)(const char* path));
// Temporary files numbered first, first + 1, ... (-1: at random again), so
// that a test can put an entry or a file where the next one would go.
void SetTemporaryNumbers(int64_t first);
// Everything off, and the counts back to zero.
void Reset();

// Hooks the platform layer calls.
// Before n bytes go to an output: false when the quota refuses them.
bool BeforeWrite(bool toFile, int64_t n);
void AfterCreate(const char* path);
void FileDeleted(int64_t size);
// A short pause of a waiting worker.
void Pause();
// True, with the number, when SetTemporaryNumbers chose it.
bool ForcedTemporaryNumber(uint32_t& n);

#else

inline bool BeforeWrite(bool, int64_t) { return true; }
inline void AfterCreate(const char*) {}
inline void FileDeleted(int64_t) {}
inline int64_t FreeUnderQuota() { return -1; }
inline bool ForcedTemporaryNumber(uint32_t&) { return false; }

#endif

}  // namespace platform::fault
