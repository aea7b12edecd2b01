// One extraction driver: the entries of an archive in listing order, handed
// to workers in batches of neighbours, their outcomes taken back in that
// order on the calling thread, an entry waiting for the entries in flight
// whose paths it could meet, and one stop policy for a stop the caller asks
// for (Cancel, Ctrl-C) and for a full disk. What becomes of each entry is
// the caller's (its Entries).
#pragma once

#include <cstddef>
#include <cstdint>

namespace extract {

// How an entry takes its turn.
enum class Turn : uint8_t {
    Worker,  // run on a worker, settled in its turn
    InTurn,  // nothing to run, settled in its turn among the workers' entries
    Here,    // run on the calling thread once every entry before it is settled
    Done,    // nothing more to do for it
};

// What a worker's outcome means for the run.
enum class Settled : uint8_t {
    Go,
    // No space left: later entries may have taken the space one thread would
    // have given this one. Nothing more is handed out, what later entries
    // wrote is discarded, and from this entry on every entry runs here, one
    // after another, so that the disk holds what one thread leaves.
    DiskFull,
};

// The caller's part; every call but Run comes on the calling thread.
class Entries {
public:
    // Entry i's turn. For Worker, path is the output path it holds while in
    // flight (a trailing separator for a folder; null: none), valid until it
    // is settled, and bytes its weight in a batch.
    virtual Turn Prepare(size_t i, const char*& path, uint64_t& bytes) = 0;
    // A Worker entry with a path, once no entry in flight meets it: its turn
    // after all (a folder made here now, a path found taken).
    virtual Turn Confirm(size_t) { return Turn::Worker; }
    // On worker (from 0): entry i's work, reading nothing the calling thread changes meanwhile.
    virtual void Run(size_t i, int worker) = 0;
    virtual void RunHere(size_t i) = 0;
    // A Worker or InTurn entry in its turn; ran is false when a stop came before it began.
    virtual Settled Settle(size_t i, bool ran) = 0;
    // An entry after one that found the disk full: what it wrote goes.
    virtual void Discard(size_t i, bool ran) = 0;
    // True once the caller's stop came: no entry is begun after it, those in
    // hand stop, and the entries after a full disk are not run again.
    virtual bool StopRequested() = 0;
    // While the calling thread waits for its workers, at least every WaitMs.
    virtual void Idle() {}

protected:
    ~Entries() = default;
};

struct DriveOptions {
    int Workers = 1;  // below 1, or none could be started: every entry runs here
    // A batch is handed over once it holds this many entries or bytes.
    size_t BatchEntries = 32;
    uint64_t BatchBytes = 64 * 1024;
    // How long the calling thread waits for its workers between Idle calls
    // (negative: for good); WakeOnMessage: also once a message waits for it
    // (a caller that keeps a window).
    int32_t WaitMs = -1;
    bool WakeOnMessage = false;
};

// Entries 0 to count - 1, each settled, run here, or discarded as above.
void Drive(size_t count, Entries& entries, const DriveOptions& options);

}  // namespace extract
