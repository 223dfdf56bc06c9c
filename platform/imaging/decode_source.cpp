#include "imaging/decode_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "imaging/decode_formats.h"

namespace imaging {
namespace {

// Owns a file descriptor; closing a file only read from has nothing left to report.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

[[noreturn]] void ThrowOpenError(const std::string& path, std::string reason)
{
    while (!reason.empty() && reason.back() == '.') reason.pop_back();
    throw rtl::EFOpenError("Cannot open file \"" + path + "\". " + reason);
}

[[noreturn]] void ThrowOpenError(const std::string& path, int error)
{
    ThrowOpenError(path, std::system_category().message(error));
}

// Only a regular file has an end: a FIFO waits for a writer, a device like
// /dev/zero never runs dry. Worded like the system's "Is a directory".
void RequireRegularFile(const std::string& path, mode_t mode)
{
    if (S_ISREG(mode)) return;
    if (S_ISDIR(mode)) ThrowOpenError(path, EISDIR);
    const char* kind = S_ISFIFO(mode)  ? "Is a named pipe"
                       : S_ISCHR(mode) ? "Is a character device"
                       : S_ISBLK(mode) ? "Is a block device"
                       : S_ISSOCK(mode) ? "Is a socket"
                                        : "Is not a regular file";
    ThrowOpenError(path, kind);
}

// How many of `length` bytes from `offset` lie inside a source of `size` bytes.
std::size_t AvailableAt(std::uint64_t size, std::uint64_t offset, std::size_t length)
{
    return offset >= size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset));
}

// Read with pread, never mapped: a mapped file that shrinks kills the process
// with SIGBUS, a read of it merely comes short.
class FileSource final : public PictureSource {
public:
    FileSource(FileDescriptor file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

    std::uint64_t Size() const override { return size_; }
    const std::string& Problem() const override { return problem_; }

    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) noexcept override
    {
        std::size_t wanted = AvailableAt(size_, offset, length), filled = 0;
        while (filled < wanted) {
            ssize_t count = ::pread(file_.Get(), into + filled, wanted - filled, static_cast<off_t>(offset + filled));
            if (count > 0) {
                filled += static_cast<std::size_t>(count);
            } else if (count == 0) {
                NoteProblem("The file ended early: it held " + std::to_string(size_) +
                            " bytes when it was opened, now it ends at byte " + std::to_string(offset + filled));
                break;
            } else if (errno != EINTR) {
                NoteProblem("The file cannot be read: " + std::system_category().message(errno));
                break;
            }
        }
        return filled;
    }

private:
    void NoteProblem(std::string problem) noexcept
    {
        try {
            if (problem_.empty()) problem_ = std::move(problem);
        } catch (...) {  // out of memory for a message: the short read still tells the decoder
        }
    }

    FileDescriptor file_;
    std::uint64_t size_;
    std::string problem_;
};

class MemorySource final : public PictureSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t Size() const override { return bytes_.size(); }
    const std::string& Problem() const override { return problem_; }

    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) noexcept override
    {
        std::size_t count = AvailableAt(bytes_.size(), offset, length);
        if (count) std::memcpy(into, bytes_.data() + offset, count);
        return count;
    }

private:
    std::vector<std::uint8_t> bytes_;
    const std::string problem_;  // bytes in memory never change
};

}  // namespace

std::unique_ptr<PictureSource> OpenPictureFile(const std::string& path)
{
    // Non-blocking, so that opening a FIFO returns at once instead of waiting
    // for a writer; for a regular file the flag changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) ThrowOpenError(path, errno);
    FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) ThrowOpenError(path, errno);
    RequireRegularFile(path, status.st_mode);
    return std::make_unique<FileSource>(std::move(file), static_cast<std::uint64_t>(status.st_size));
}

std::unique_ptr<PictureSource> PictureBytes(std::vector<std::uint8_t> bytes)
{
    return std::make_unique<MemorySource>(std::move(bytes));
}

std::uint64_t ReadInPieces(PictureSource& source, const std::function<void(std::span<const std::uint8_t>)>& take)
{
    decoding::SourceReader reader(source);
    for (auto piece = reader.ReadPiece(); !piece.empty(); piece = reader.ReadPiece()) take(piece);
    return reader.Position();
}

namespace decoding {

// Big enough that a system call is rare against the work of decoding what it brings.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

SourceReader::SourceReader(PictureSource& source) : source_(source), buffer_(kReadPieceBytes) {}

void SourceReader::Refill() noexcept
{
    bufferStart_ = position_;
    bufferFilled_ = source_.ReadAt(position_, buffer_.data(), buffer_.size());
}

std::span<const std::uint8_t> SourceReader::ReadPiece() noexcept
{
    if (!Buffered()) Refill();
    if (!Buffered()) return {};
    std::size_t at = static_cast<std::size_t>(position_ - bufferStart_);
    std::span<const std::uint8_t> piece(buffer_.data() + at, bufferFilled_ - at);
    position_ += piece.size();
    return piece;
}

std::size_t SourceReader::Read(void* into, std::size_t length) noexcept
{
    auto* out = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    while (done < length) {
        if (!Buffered() && length - done >= buffer_.size()) {
            // Large reads (a TIFF strip) go straight to their destination.
            std::size_t count = source_.ReadAt(position_, out + done, length - done);
            position_ += count;
            return done + count;
        }
        if (!Buffered()) Refill();
        if (!Buffered()) break;
        std::size_t at = static_cast<std::size_t>(position_ - bufferStart_);
        std::size_t count = std::min(length - done, bufferFilled_ - at);
        std::memcpy(out + done, buffer_.data() + at, count);
        done += count;
        position_ += count;
    }
    return done;
}

void ThrowInvalidStream(const PictureSource& source, const std::string& detail)
{
    ThrowInvalidStream(source.Problem().empty() ? detail : source.Problem() + " (" + detail + ")");
}

std::vector<std::uint8_t> ReadHead(PictureSource& source, std::size_t length)
{
    std::vector<std::uint8_t> head(AvailableAt(source.Size(), 0, length));
    head.resize(source.ReadAt(0, head.data(), head.size()));
    return head;
}

}  // namespace decoding
}  // namespace imaging
