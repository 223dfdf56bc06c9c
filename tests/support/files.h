// Files for tests and benchmarks: read whole, and a scratch folder of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace testing_support {

// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// A fresh folder under the temporary directory, removed with everything in
// it (files made unreadable included) when this goes.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // Writes `bytes` to the file `name` in it; its path.
    std::filesystem::path Write(const std::string& name, std::span<const std::uint8_t> bytes) const;
    // The names of what it holds, sorted.
    std::vector<std::string> Files() const;

private:
    std::filesystem::path path_;
};

}  // namespace testing_support
