#include "imaging/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>

#include "imaging/decode_formats.h"

namespace imaging {

using namespace std::string_view_literals;

EInvalidStreamFormat::EInvalidStreamFormat(std::string detail)
    : rtl::EInvalidGraphic("Invalid stream format"), detail_(std::move(detail))
{
}

void ThrowFrameIndexError(int index, int frameCount)
{
    throw rtl::EInvalidGraphic("Invalid image frame index " + std::to_string(index) + ": there are " +
                               std::to_string(frameCount) + " frames (0-" + std::to_string(frameCount - 1) + ")");
}

namespace decoding {

void ThrowInvalidStream(const std::string& detail) { throw EInvalidStreamFormat(detail); }

void RequirePositiveSize(std::int64_t width, std::int64_t height, const char* format)
{
    if (width <= 0 || height <= 0) {
        ThrowInvalidStream(std::string(format) + " header declares " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels");
    }
}

void CheckFrameIndex(int index, int frameCount)
{
    if (index < 0 || index >= frameCount) ThrowFrameIndexError(index, frameCount);
}

void CheckTargetSize(const Bitmap& target, int width, int height)
{
    if (target.Width() != width || target.Height() != height) {
        throw rtl::EInvalidGraphic("The bitmap is " + std::to_string(target.Width()) + " x " +
                                   std::to_string(target.Height()) + " but the frame is " + std::to_string(width) +
                                   " x " + std::to_string(height));
    }
}

int SingleFrameDecoder::FrameWidth(int index) const
{
    CheckFrameIndex(index, 1);
    return width_;
}

int SingleFrameDecoder::FrameHeight(int index) const
{
    CheckFrameIndex(index, 1);
    return height_;
}

void SingleFrameDecoder::DecodeFrame(int index, Bitmap& target)
{
    CheckFrameIndex(index, 1);
    CheckTargetSize(target, width_, height_);
    DecodePixels(target);
}

}  // namespace decoding

namespace {

using Opener = std::unique_ptr<PictureDecoder> (*)(std::vector<std::uint8_t>);

struct Signature {
    std::string_view magic;  // at offset 0
    std::string_view form;   // at offset 8 when not empty: the RIFF form type
    Opener open;
};

const std::array kSignatures{
    Signature{"\xFF\xD8\xFF"sv, {}, decoding::OpenJpeg},
    Signature{"\x89PNG\r\n\x1A\n"sv, {}, decoding::OpenPng},
    Signature{"GIF87a"sv, {}, decoding::OpenGif},
    Signature{"GIF89a"sv, {}, decoding::OpenGif},
    Signature{"BM"sv, {}, decoding::OpenBmp},
    Signature{"II*\0"sv, {}, decoding::OpenTiff},
    Signature{"MM\0*"sv, {}, decoding::OpenTiff},
    Signature{"II+\0"sv, {}, decoding::OpenTiff},  // BigTIFF
    Signature{"MM\0+"sv, {}, decoding::OpenTiff},
    Signature{"RIFF"sv, "WEBP"sv, decoding::OpenWebp},
};

bool HasBytesAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::string_view expected)
{
    return bytes.size() >= offset + expected.size() &&
           std::memcmp(bytes.data() + offset, expected.data(), expected.size()) == 0;
}

bool Matches(const Signature& signature, const std::vector<std::uint8_t>& bytes)
{
    constexpr std::size_t kFormOffset = 8;
    return HasBytesAt(bytes, 0, signature.magic) &&
           (signature.form.empty() || HasBytesAt(bytes, kFormOffset, signature.form));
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

// Reads up to `length` bytes; 0 only at the end of the file.
std::size_t ReadSome(int fd, std::uint8_t* into, std::size_t length, const std::string& path)
{
    for (;;) {
        ssize_t count = ::read(fd, into, length);
        if (count >= 0) return static_cast<std::size_t>(count);
        if (errno != EINTR) ThrowOpenError(path, errno);
    }
}

// `sizeHint` is what fstat said; the file may still turn out shorter or longer.
std::vector<std::uint8_t> ReadToEnd(int fd, std::size_t sizeHint, const std::string& path)
{
    std::vector<std::uint8_t> bytes(sizeHint);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        std::size_t count = ReadSome(fd, bytes.data() + filled, bytes.size() - filled, path);
        if (count == 0) break;
        filled += count;
    }
    bytes.resize(filled);
    std::array<std::uint8_t, 64 * 1024> chunk;
    while (std::size_t count = ReadSome(fd, chunk.data(), chunk.size(), path)) {
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
    return bytes;
}

}  // namespace

std::vector<std::uint8_t> ReadPictureFile(const std::string& path)
{
    // Non-blocking, so that opening a FIFO returns at once instead of waiting
    // for a writer; for a regular file the flag changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) ThrowOpenError(path, errno);
    FileDescriptor file(fd);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) ThrowOpenError(path, errno);
    RequireRegularFile(path, status.st_mode);
    return ReadToEnd(file.Get(), static_cast<std::size_t>(status.st_size), path);
}

std::unique_ptr<PictureDecoder> OpenPicture(std::vector<std::uint8_t> bytes)
{
    for (const Signature& signature : kSignatures) {
        if (Matches(signature, bytes)) return signature.open(std::move(bytes));
    }
    decoding::ThrowInvalidStream(bytes.empty() ? "The file is empty" : "No known picture format starts like this");
}

}  // namespace imaging
