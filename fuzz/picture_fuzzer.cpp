// libFuzzer target: bytes through the picture loader as a picture slot runs
// it, then a Fant rescale of what decoded. An rtl::Exception is the loader
// refusing the input; anything else (a crash, a sanitizer report, a leak, any
// other exception, memory past the limits) is a bug.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/decode.h"
#include "imaging/fant.h"
#include "rtl/sysutils.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pictures up to kMaxPicturePixels are legitimate and need up to 1 GiB for
// the bitmap alone, more than the fuzzer's memory limit allows; those above
// this are checked against the real bound but not decoded.
constexpr std::int64_t kFuzzedPixels = std::int64_t{1} << 24;

void LoadAndRescale(Bytes bytes)
{
    try {
        auto decoder = imaging::OpenPicture(std::move(bytes));
        if (decoder->FrameCount() < 1) imaging::ThrowFrameIndexError(0, decoder->FrameCount());
        int width = decoder->FrameWidth(0), height = decoder->FrameHeight(0);
        imaging::CheckPictureSize(width, height);
        if (std::int64_t{width} * height > kFuzzedPixels) return;
        auto pixels = imaging::Bitmap::Create(width, height);
        decoder->DecodeFrame(0, pixels);
        auto small = imaging::Bitmap::Create(37, 23);
        imaging::FantResample(pixels.View(), small.View());
    } catch (const rtl::Exception&) {
        // refused: the expected outcome for most inputs
    }
}

std::uint32_t BigEndian32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Nearly every mutation of a PNG breaks a chunk's CRC, and the decoder stops
// there; the same bytes with their CRCs made right reach the rest of it.
bool FixPngCrcs(Bytes& png)
{
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) return false;
    for (std::size_t at = 8; png.size() - at >= 12;) {
        std::uint32_t length = BigEndian32(png.data() + at);
        if (length > png.size() - at - 12) break;
        auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4));
        for (int i = 0; i < 4; ++i) png[at + 8 + length + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Bytes bytes(data, data + size);
    LoadAndRescale(bytes);
    if (FixPngCrcs(bytes)) LoadAndRescale(std::move(bytes));
    return 0;
}
