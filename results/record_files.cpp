#include "record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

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

// Owns a file descriptor; closing a file only read from has nothing left to report.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void CannotRead(const std::string& path, int error)
{
    throw SideError("cannot read " + path + ": " + std::strerror(error));
}

// Only a regular file has an end: a FIFO waits for a writer, a device like
// /dev/zero never runs dry.
void RequireRegularFile(const std::string& path, mode_t mode)
{
    if (S_ISREG(mode)) return;
    const char* kind = S_ISDIR(mode)    ? "a folder"
                       : S_ISFIFO(mode) ? "a named pipe"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "something other";
    throw SideError(path + " is no record: " + kind + ", not a file");
}

[[noreturn]] void TooLarge(const std::string& path, std::uint64_t bytes)
{
    throw SideError(path + " is no record: " + std::to_string(bytes) + " bytes, more than any record's " +
                    std::to_string(kMostRecordBytes));
}

// The file's text, read in pieces into room taken once for its size: a
// regular file no larger than a record can be.
std::string RecordText(const std::string& path)
{
    // Non-blocking, so that opening a FIFO returns at once instead of waiting
    // for a writer; for a regular file the flag changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) CannotRead(path, errno);
    FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) CannotRead(path, errno);
    RequireRegularFile(path, status.st_mode);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kMostRecordBytes) TooLarge(path, size);
    std::string text;
    text.reserve(size);
    char piece[64 * 1024];
    for (;;) {
        const ssize_t count = ::read(file.Get(), piece, sizeof piece);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) CannotRead(path, errno);
        if (count == 0) return text;
        const auto bytes = static_cast<std::size_t>(count);
        // It may have grown since it was measured.
        if (text.size() + bytes > kMostRecordBytes) TooLarge(path, text.size() + bytes);
        text.append(piece, bytes);
    }
}

}  // namespace

BatchReport ReadRecordFile(const std::string& path)
{
    try {
        BatchReport record = ReadRecord(RecordText(path));
        if (!record.Complete)
            for (const ModeFigures& mode : record.Modes)
                if (mode.Milliseconds.empty())
                    throw SideError(path + " is the record of an interrupted batch: " + ModeKey(mode) +
                                    " has no figures");
        return record;
    } catch (const RecordError& error) {
        throw SideError(path + " is no record: " + error.what());
    } catch (const std::bad_alloc&) {
        throw SideError("cannot read " + path + ": not enough memory for its record");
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
