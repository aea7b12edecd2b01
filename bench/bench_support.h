// What the decoder benchmarks share: a corpus gathered from the machine's
// files and the process's CPU clock.
#pragma once

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"
#include "platform/sink.h"

namespace bench {

// /dev/null as the engine's sink: the bytes cost a system call, as a file's do.
struct NullFileSink final : platform::Sink {
    platform::FileRec File;
    NullFileSink()
    {
        platform::AssignFile(File, "/dev/null");
        platform::CreateForWriting(File);
        platform::IoResult();
    }
    ~NullFileSink()
    {
        platform::CloseFile(File);
        platform::IoResult();
    }
    bool Write(const void* data, int32_t n) override
    {
        int32_t written = platform::WriteBlock(File, data, n);
        return platform::IoResult() == 0 && written == n;
    }
    bool WritesTakeTime() const override { return true; }
};

inline std::string ReadWhole(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Files below the roots that pass the filter, concatenated up to size bytes (repeated if short).
inline std::string Gather(const std::vector<std::string>& roots, size_t size,
                          const std::function<bool(const std::filesystem::path&)>& keep)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    for (const std::string& root : roots) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             it != end; it.increment(ec)) {
            if (ec) break;
            if (it->is_regular_file(ec) && !it->is_symlink(ec) && keep(it->path())) files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    std::string data;
    for (const fs::path& p : files) {
        if (data.size() >= size) break;
        data += ReadWhole(p);
    }
    if (data.empty()) data = "no input files found\n";
    while (data.size() < size) data += data.substr(0, size - data.size());
    data.resize(size);
    return data;
}

// CPU time of this process (system time included), less disturbed than wall
// time on a shared machine.
inline double CpuNow()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

}  // namespace bench
