/*
 * Reads whole files for tests and gives each ScratchFolder a directory that lives as long as the
 * object. The constructor makes it, Write and Files work inside it through path_, and the
 * destructor removes it.
 */
#include "support/files.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

std::string ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

ScratchFolder::ScratchFolder()
{
    std::string pattern = (fs::temp_directory_path() / "picswap-XXXXXX").string();
    // mkdtemp puts the real name over the six X's in place, so `pattern` holds the folder's path
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder in " + pattern);
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    // A test may have taken its own rights away to see a write fail.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

fs::path ScratchFolder::Write(const std::string& name, std::span<const std::uint8_t> bytes) const
{
    fs::path file = path_ / name;
    // The stream is a temporary: it is flushed and closed when this statement ends, before the
    // path is returned.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::vector<std::string> ScratchFolder::Files() const
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) names.push_back(entry.path().filename().string());
    // A directory iterator promises no order.
    std::ranges::sort(names);
    return names;
}

}  // namespace testing_support
