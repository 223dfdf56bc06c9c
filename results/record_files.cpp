#include "record_files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace app {

namespace {

namespace fs = std::filesystem;

std::vector<std::string> RecordsIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".json" && !entry.is_directory()) files.push_back(entry.path().string());
    if (error) throw SideError("cannot read " + folder + ": " + error.message());
    if (files.empty()) throw SideError(folder + " holds no records (*.json)");
    std::ranges::sort(files);
    return files;
}

}  // namespace

BatchReport ReadRecordFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw SideError("cannot read " + path + ": " + std::strerror(errno));
    std::stringstream text;
    text << file.rdbuf();
    try {
        BatchReport record = ReadRecord(text.str());
        if (!record.Complete)
            for (const ModeFigures& mode : record.Modes)
                if (mode.Milliseconds.empty())
                    throw SideError(path + " is the record of an interrupted batch: " + ModeKey(mode) +
                                    " has no figures");
        return record;
    } catch (const RecordError& error) {
        throw SideError(path + " is no record: " + error.what());
    }
}

ComparedSide ReadSide(const std::string& path)
{
    ComparedSide side{path, {}, {}};
    std::error_code ignored;
    side.Files = fs::is_directory(path, ignored) ? RecordsIn(path) : std::vector<std::string>{path};
    for (const std::string& file : side.Files) {
        side.Batches.push_back(ReadRecordFile(file));
        const std::string difference = SetUpDifference(side.Batches.front(), side.Batches.back());
        if (!difference.empty())
            throw SideError(path + " mixes set-ups: " + file + " differs from " + side.Files.front() + " in " +
                            difference + "; a folder holds batches of one set-up");
    }
    return side;
}

}  // namespace app
