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

namespace bench {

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
