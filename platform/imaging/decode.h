// Picture decoding, the format chosen by the bytes' content.
//
// Loading is split in two so a caller can keep its old picture until the
// new one is known to be readable: OpenPicture checks everything the header
// tells (format, size, frame count), DecodeFrame then produces the pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "rtl/sysutils.h"

namespace imaging {

// What decoders raise for bytes they cannot read. Users only ever see
// "Invalid stream format"; Detail() keeps the reason, usually the decoding
// library's own message, for logs and tests.
class EInvalidStreamFormat : public rtl::EInvalidGraphic {
public:
    explicit EInvalidStreamFormat(std::string detail);
    const std::string& Detail() const { return detail_; }

private:
    std::string detail_;
};

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    // GIF: its images; TIFF: its directories; every other format: 1.
    // May be 0 (a GIF without images), which is no error until a frame is asked for.
    virtual int FrameCount() const = 0;
    // At least 1 x 1. A frame index out of range raises ThrowFrameIndexError's error.
    // Opening checks the first frame only: a later one that cannot be read
    // (a TIFF page in floats) raises "Invalid stream format" when asked for.
    virtual int FrameWidth(int index) const = 0;
    virtual int FrameHeight(int index) const = 0;
    // Decodes every pixel of the frame into `target`, which has the frame's
    // size, as opaque BGRX: the fourth byte is always 255, and transparent
    // parts come drawn over black, the same from every format, so nothing
    // after decoding ever sees alpha. Raises rtl::EInvalidGraphic "Invalid stream format" (an
    // EInvalidStreamFormat) when the pixel data is corrupt or truncated, or the file has
    // shrunk since it was opened.
    virtual void DecodeFrame(int index, Bitmap& target) = 0;
};

// Where a picture's bytes come from: an open file or bytes in memory. Decoders
// read what they need in pieces, so a file is never held whole in memory.
class PictureSource {
public:
    virtual ~PictureSource() = default;
    // The size when the source was opened; nothing past it is ever read.
    virtual std::uint64_t Size() const = 0;
    // Copies up to `length` bytes from `offset`; fewer only where the source
    // ends. Never throws, as decoding libraries call it from C: a file that
    // has shrunk or cannot be read comes short, and Problem() says why.
    virtual std::size_t ReadAt(std::uint64_t offset, std::uint8_t* into, std::size_t length) noexcept = 0;
    // Empty until a read has come short of Size().
    virtual const std::string& Problem() const = 0;
};

// Opens a regular file for reading; its bytes are read only by the decoder,
// which keeps the file open. Raises rtl::EFOpenError "Cannot open file
// "<path>". <reason>", the reason being the system's text for the error (a
// directory gives "Is a directory"). Anything else that is no regular file is
// refused the same way without being read or waited for: "Is a named pipe",
// "Is a character device" (such as /dev/zero), "Is a block device", "Is a socket".
std::unique_ptr<PictureSource> OpenPictureFile(const std::string& path);

std::unique_ptr<PictureSource> PictureBytes(std::vector<std::uint8_t> bytes);

// Hands every byte of the source to `take` in order, one bounded piece at a
// time, so that a file of any size is never held whole. Returns how many
// bytes came: fewer than Size() only when the file shrank, and Problem() says why.
std::uint64_t ReadInPieces(PictureSource& source, const std::function<void(std::span<const std::uint8_t>)>& take);

// Recognises the format (JPEG, PNG, GIF, BMP, TIFF or BigTIFF, WebP) by its
// magic bytes, never by a file name, and reads the header. Raises
// rtl::EInvalidGraphic "Invalid stream format" (an EInvalidStreamFormat) when
// the bytes are no picture we know or the header cannot be read or declares
// an empty picture. A header's size is not bounded here: Bitmap::Create
// refuses what is too big. The decoder keeps the source for DecodeFrame.
std::unique_ptr<PictureDecoder> OpenPicture(std::unique_ptr<PictureSource> source);
std::unique_ptr<PictureDecoder> OpenPicture(std::vector<std::uint8_t> bytes);

// What a picture is, from its header: the format's name ("JPEG", "PNG",
// "GIF", "BMP", "TIFF", "WebP") and the first frame's size. Raises as
// OpenPicture does.
struct PictureHeader {
    std::string format;
    int width = 0, height = 0;
};
PictureHeader ReadPictureHeader(std::unique_ptr<PictureSource> source);
PictureHeader ReadPictureHeader(std::vector<std::uint8_t> bytes);

// Raises rtl::EInvalidGraphic
// "Invalid image frame index <index>: there are <count> frames (0-<count - 1>)".
[[noreturn]] void ThrowFrameIndexError(int index, int frameCount);

}  // namespace imaging
