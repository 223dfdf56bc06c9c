/*
 * Picks a decoder by comparing a picture's first bytes with a table of signatures, then hands the
 * source over to the opener of the row that matches. Both entry points that take bytes wrap them
 * as a source first, so files and memory follow one path. The header query runs the same opening
 * and asks the resulting decoder for its first frame's size, so it refuses what opening refuses.
 * The checks shared by the format decoders are here too, including the base for formats with a
 * single frame, which validates a request before the format's own code writes pixels.
 */
#include "imaging/decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "imaging/decode_formats.h"
#include "imaging/decode_source.h"

namespace imaging {

using namespace std::string_view_literals;

// The message is fixed whatever went wrong; the reason travels only in `detail_`.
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

rtl::SharedLibrary DecodingLibrary(const char* soname, const std::string& format)
{
    return {soname, "Cannot read " + format + " pictures", rtl::Raise<rtl::EInvalidGraphic>};
}

// Takes 64-bit sizes so a caller can pass a value before narrowing it: a BMP height of -2147483648
// arrives here as 2147483648 rows, passes, and is refused by the BMP reader's own range check.
void RequirePositiveSize(std::int64_t width, std::int64_t height, const char* format)
{
    if (width <= 0 || height <= 0) {
        ThrowInvalidStream(std::string(format) + " header declares " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels");
    }
}

// With a frame count of 0 every index is refused, 0 included.
void CheckFrameIndex(int index, int frameCount)
{
    if (index < 0 || index >= frameCount) ThrowFrameIndexError(index, frameCount);
}

// The match must be exact: a larger bitmap is refused too, since the frame would leave part of it
// unwritten.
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

// Both checks come before DecodePixels, whose overrides index rows of `target` by the frame's own
// size without checking again.
void SingleFrameDecoder::DecodeFrame(int index, Bitmap& target)
{
    CheckFrameIndex(index, 1);
    CheckTargetSize(target, width_, height_);
    DecodePixels(target);
}

}  // namespace decoding

namespace {

using Opener = std::unique_ptr<PictureDecoder> (*)(std::unique_ptr<PictureSource>);

struct Signature {
    std::string_view name;
    std::string_view magic;  // at offset 0
    std::string_view form;   // at offset 8 when not empty: the RIFF form type
    Opener open;
};

// The `sv` suffix keeps the zero bytes inside the TIFF signatures; as plain C strings, "MM\0*"
// would end after "MM". No two rows can match the same bytes, so their order does not matter.
const std::array kSignatures{
    Signature{"JPEG"sv, "\xFF\xD8\xFF"sv, {}, decoding::OpenJpeg},
    Signature{"PNG"sv, "\x89PNG\r\n\x1A\n"sv, {}, decoding::OpenPng},
    Signature{"GIF"sv, "GIF87a"sv, {}, decoding::OpenGif},
    Signature{"GIF"sv, "GIF89a"sv, {}, decoding::OpenGif},
    Signature{"BMP"sv, "BM"sv, {}, decoding::OpenBmp},
    Signature{"TIFF"sv, "II*\0"sv, {}, decoding::OpenTiff},
    Signature{"TIFF"sv, "MM\0*"sv, {}, decoding::OpenTiff},
    Signature{"TIFF"sv, "II+\0"sv, {}, decoding::OpenTiff},  // BigTIFF
    Signature{"TIFF"sv, "MM\0+"sv, {}, decoding::OpenTiff},
    Signature{"WebP"sv, "RIFF"sv, "WEBP"sv, decoding::OpenWebp},
};

// The length test must come first: the head of a short file holds fewer bytes than some
// signatures, and memcmp would read past its end.
bool HasBytesAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::string_view expected)
{
    return bytes.size() >= offset + expected.size() &&
           std::memcmp(bytes.data() + offset, expected.data(), expected.size()) == 0;
}

bool Matches(const Signature& signature, const std::vector<std::uint8_t>& bytes)
{
    // Bytes 4 to 7 of a RIFF file hold a size that differs per file, so they are skipped; a RIFF
    // file of another form, such as WAVE, does not match.
    constexpr std::size_t kFormOffset = 8;
    return HasBytesAt(bytes, 0, signature.magic) &&
           (signature.form.empty() || HasBytesAt(bytes, kFormOffset, signature.form));
}

}  // namespace

// The longest signature reaches this far: a picture is known by these bytes, or refused without reading on.
constexpr std::size_t kSignatureBytes = 12;

std::unique_ptr<PictureDecoder> OpenPicture(std::unique_ptr<PictureSource> source)
{
    // A file shorter than this can still match: two bytes "BM" select the BMP opener, which then
    // reports the header as cut short.
    std::vector<std::uint8_t> head = decoding::ReadHead(*source, kSignatureBytes);
    for (const Signature& signature : kSignatures) {
        if (Matches(signature, head)) return signature.open(std::move(source));
    }
    // The source is moved away only on a match, so it is still valid here.
    decoding::ThrowInvalidStream(*source,
                                 head.empty() ? "The file is empty" : "No known picture format starts like this");
}

std::unique_ptr<PictureDecoder> OpenPicture(std::vector<std::uint8_t> bytes)
{
    return OpenPicture(PictureBytes(std::move(bytes)));
}

PictureHeader ReadPictureHeader(std::unique_ptr<PictureSource> source)
{
    std::vector<std::uint8_t> head = decoding::ReadHead(*source, kSignatureBytes);
    // The name is looked up before the source is moved away; `known` may be the end iterator until
    // OpenPicture has returned, so it must not be dereferenced earlier.
    auto known = std::find_if(kSignatures.begin(), kSignatures.end(),
                              [&](const Signature& signature) { return Matches(signature, head); });
    auto decoder = OpenPicture(std::move(source));  // raises for what it does not know
    return {std::string(known->name), decoder->FrameWidth(0), decoder->FrameHeight(0)};
}

PictureHeader ReadPictureHeader(std::vector<std::uint8_t> bytes)
{
    return ReadPictureHeader(PictureBytes(std::move(bytes)));
}

}  // namespace imaging
