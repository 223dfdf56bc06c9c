// Reading a PictureSource in order, for the decoders' library callbacks.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/decode.h"

namespace imaging::decoding {

// A read position and a buffer of its own over a source: libraries ask for a
// few bytes at a time, and each piece costs a system call for a file. Nothing
// here throws, as it runs inside library callbacks.
class SourceReader {
public:
    explicit SourceReader(PictureSource& source);

    // Up to `length` bytes from the position on; fewer only at the source's end.
    std::size_t Read(void* into, std::size_t length) noexcept;
    // The next buffered bytes, taken as read; empty only at the source's end.
    std::span<const std::uint8_t> ReadPiece() noexcept;
    void Seek(std::uint64_t position) noexcept { position_ = position; }
    std::uint64_t Position() const noexcept { return position_; }
    bool AtEnd() const noexcept { return position_ >= source_.Size(); }
    PictureSource& Source() const noexcept { return source_; }

private:
    bool Buffered() const noexcept { return position_ >= bufferStart_ && position_ < bufferStart_ + bufferFilled_; }
    void Refill() noexcept;

    PictureSource& source_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t bufferStart_ = 0;
    std::size_t bufferFilled_ = 0;
    std::uint64_t position_ = 0;
};

// `detail` is the decoding library's word; when the source came short (a
// file shortened while it was read) that is the real reason, and goes first.
[[noreturn]] void ThrowInvalidStream(const PictureSource& source, const std::string& detail);

// The first `length` bytes, or all there are: for headers parsed in memory.
std::vector<std::uint8_t> ReadHead(PictureSource& source, std::size_t length);

}  // namespace imaging::decoding
