// What the fuzz targets share: a private scratch folder, input written to a
// file there, and a check that nothing was written outside the destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fuzz_support {

// scratch/            the inputs
// scratch/box/        holds nothing but dest/: anything else here came from outside dest/
// scratch/box/dest/   where extraction goes
inline const std::filesystem::path& Scratch()
{
    static const std::filesystem::path dir = [] {
        auto base = std::filesystem::temp_directory_path() / ("setup-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base / "box");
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

// A fresh, empty destination folder with its trailing separator. The current
// folder is the box, so a relative write lands where CheckContained sees it.
inline std::string FreshDestination(const char* name = "dest")
{
    std::filesystem::path d = Scratch() / "box" / name;
    std::error_code ec;
    std::filesystem::current_path(Scratch() / "box", ec);
    std::filesystem::remove_all(d, ec);
    std::filesystem::create_directories(d);
    return d.string() + "/";
}

// Traps when the box holds anything but the allowed destinations, or the
// scratch folder anything but the box and the inputs.
inline void CheckContained(std::initializer_list<const char*> destinations, std::initializer_list<const char*> inputs)
{
    auto allowed = [](const std::string& name, std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (name == n) return true;
        return false;
    };
    for (const auto& e : std::filesystem::directory_iterator(Scratch() / "box"))
        if (!allowed(e.path().filename().string(), destinations)) __builtin_trap();
    for (const auto& e : std::filesystem::directory_iterator(Scratch())) {
        std::string name = e.path().filename().string();
        if (name != "box" && !allowed(name, inputs)) __builtin_trap();
    }
}

}  // namespace fuzz_support
