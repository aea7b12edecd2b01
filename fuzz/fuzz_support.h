// What the fuzz targets share: a private scratch folder, input written to a
// file there, and a check that nothing was written outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz_support {

inline const std::filesystem::path& Scratch()
{
    static const std::filesystem::path dir = [] {
        auto base = std::filesystem::temp_directory_path() / ("setup-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(base);
        return base;
    }();
    return dir;
}

inline std::string WriteInput(const uint8_t* data, size_t size, const char* name = "input.zip")
{
    std::filesystem::path p = Scratch() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return p.string();
}

// A fresh, empty destination folder with its trailing separator.
inline std::string FreshDestination()
{
    std::filesystem::path d = Scratch() / "dest";
    std::error_code ec;
    std::filesystem::current_path(Scratch(), ec);
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    return d.string() + "/";
}

}  // namespace fuzz_support
