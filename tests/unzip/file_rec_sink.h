// A sink over a file record that the test opens and closes itself, for
// decoders run alone.
#pragma once

#include "platform/platform.h"
#include "platform/sink.h"

struct FileRecSink final : platform::Sink {
    platform::FileRec File;
    bool Write(const void* data, int32_t n) override
    {
        int32_t written = platform::WriteBlock(File, data, n);
        return platform::IoResult() == 0 && written == n;
    }
};
