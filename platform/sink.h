// Sinks: where the engine puts an entry's bytes, chosen by its caller. The
// engine opens a sink once per entry, writes the decoded bytes through it
// and closes it, saying whether the entry came out whole and good. A file is
// one kind (unzip::FileSink); here are the kinds that leave nothing on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class Sink {
public:
    enum class Opened { Ready, Done, Failed };
    // Before the first byte. Done: the entry needs no bytes (a folder was
    // made); Failed: the I/O result and the system's code say why.
    virtual Opened Open() { return Opened::Ready; }
    // All n bytes, or false with the system's code noted (LastSystemError).
    virtual bool Write(const void* data, int32_t n) = 0;
    // After the last byte, before the end is told: the entry's MS-DOS time
    // and Unix mode (0: none). No write follows.
    virtual void Finish(uint32_t dosDateTime, uint32_t unixMode) { (void)dosDateTime, (void)unixMode; }
    // At the end; keep: the entry is whole and good. True when done;
    // false with the I/O result left when what was kept could not be put in
    // place.
    virtual bool Close(bool keep) { return (void)keep, true; }
    // Whether a write takes long enough to be worth a thread of its own.
    virtual bool WritesTakeTime() const { return false; }

protected:
    // Never deleted through this interface: callers own their sinks.
    ~Sink() = default;
};

// Keeps nothing (setupzip test).
class DiscardSink final : public Sink {
public:
    bool Write(const void* data, int32_t n) override;
};

// Hands the bytes to standard output as they come (setupzip extract -p).
class StdoutSink final : public Sink {
public:
    bool Write(const void* data, int32_t n) override;
    bool WritesTakeTime() const override { return true; }
};

// Keeps the bytes in memory, at most limit of them (more fail as a full
// disk would). Opening starts it empty again.
class MemorySink final : public Sink {
public:
    explicit MemorySink(size_t limit = SIZE_MAX) : limit_(limit) {}
    Opened Open() override;
    bool Write(const void* data, int32_t n) override;
    const uint8_t* Data() const { return data_.get(); }
    size_t Size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t room_ = 0;
    size_t limit_;
};

}  // namespace platform
