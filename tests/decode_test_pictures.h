// Small pictures for the decoding tests, encoded in memory by the same
// libraries users' files come from (BMP is laid out by hand).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace decode_test {

using Bytes = std::vector<std::uint8_t>;

struct Rgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

// Straight RGBA, rows back to back.
struct TestPicture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
    const Rgba& At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// 37 x 23 (odd on purpose, so rows need padding) with a diagonal colour
// gradient: no two directions or channels alike, and at most 256 colours so
// palette formats hold it exactly.
TestPicture GradientPicture();

// The picture as palette indices; it must have at most 256 colours.
struct IndexedPicture {
    std::vector<Rgba> palette;
    std::vector<std::uint8_t> indices;
};
IndexedPicture ToIndexed(const TestPicture& picture);

Bytes EncodeJpeg(const TestPicture& picture);
Bytes EncodeProgressiveJpeg(const TestPicture& picture);
Bytes EncodeGreyJpeg(const std::vector<std::uint8_t>& grey, int width, int height);

// How a CMYK JPEG stores its ink.
enum class CmykStorage {
    kAdobeYcck,  // Adobe's APP14 segment, inverted ink (255 = none), colour-transformed; as TurboJPEG writes it
    kAdobeCmyk,  // Adobe's APP14 segment, inverted ink, not transformed
    kPlainCmyk,  // no APP14 segment, plain ink (0 = none)
};
inline const char* Name(CmykStorage storage)
{
    constexpr const char* kNames[] = {"AdobeYcck", "AdobeCmyk", "PlainCmyk"};
    return kNames[static_cast<int>(storage)];
}
inline void PrintTo(CmykStorage storage, std::ostream* out) { *out << Name(storage); }
// `ink` holds C, M, Y, K per pixel, 0 for no ink, 255 for full ink.
Bytes EncodeCmykJpeg(const std::vector<std::uint8_t>& ink, int width, int height, CmykStorage storage);
// The same ink as a separated (CMYK) TIFF, which libtiff turns into RGB itself.
Bytes EncodeCmykTiff(const std::vector<std::uint8_t>& ink, int width, int height);

// Progressive, in more scans than any real picture has (a way to make decoding take minutes).
Bytes EncodeGreyJpegOf505Scans();

// `count` stray bytes (none of them 0xFF) inserted before the end marker, as some cameras leave them.
Bytes WithBytesBeforeEndMarker(Bytes jpeg, std::size_t count);

Bytes EncodePng(const TestPicture& picture);      // 8-bit RGB
Bytes EncodeRgbaPng(const TestPicture& picture);  // 8-bit RGBA
Bytes EncodeGrey16Png(const std::vector<std::uint16_t>& grey, int width, int height);
// 4-bit palette PNG (8-bit above 16 entries); `alphas` (possibly shorter than `palette`) becomes tRNS.
Bytes EncodePalettePng(const std::vector<Rgba>& palette, const std::vector<std::uint8_t>& alphas,
                       const std::vector<std::uint8_t>& indices, int width, int height);

struct GifFrame {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<std::uint8_t> indices;
    int transparentIndex = -1;
};
Bytes EncodeGif(int screenWidth, int screenHeight, const std::vector<Rgba>& palette,
                const std::vector<GifFrame>& frames);
// One frame covering the screen; pixels of alpha 0 get the transparent colour.
Bytes EncodeGif(const TestPicture& picture);

enum class BmpLayout { kBgr24BottomUp, kPalette8TopDown, kBitFields16, kV5BitFields32 };
Bytes EncodeBmp(const TestPicture& picture, BmpLayout layout);

enum class TiffAlpha {
    kNone,
    kUnassociated,  // straight alpha
    kAssociated,    // colours stored premultiplied by alpha
};
struct TiffVariant {
    int orientation = 1;  // the Orientation tag; the rows are stored as given whatever it says
    TiffAlpha alpha = TiffAlpha::kNone;
    bool grey = false;  // one grey sample, the picture's red, instead of RGB
    bool bigTiff = false;
    bool bigEndian = false;
    bool laterPagesFloat = false;  // pages after the first in 32-bit floats, which libtiff's RGBA reader refuses
};
// Each picture becomes one directory (libtiff writes through a scratch file).
Bytes EncodeTiff(const std::vector<TestPicture>& pages, const TiffVariant& variant = {});

Bytes EncodeLosslessWebp(const TestPicture& picture);
Bytes EncodeLossyWebp(const TestPicture& picture);

// One small valid picture of every format and variant we read, named after it.
struct NamedPicture {
    std::string name;
    Bytes bytes;
};
std::vector<NamedPicture> SamplePictures();

// The whole of a generator tool's main: writes what `make` returns into the
// folder named by its one argument; 0 on success, otherwise a message and 1
// (2 for a wrong command line).
int WritePicturesTool(int argc, char** argv, std::vector<NamedPicture> (*make)());

// Keeps the headers and the first half of the compressed data.
Bytes CutInsideScan(Bytes jpeg);

// Changes the size a JPEG's or PNG's header declares, leaving the rest.
Bytes WithJpegSize(Bytes jpeg, int width, int height);
Bytes WithPngSize(Bytes png, std::uint32_t width, std::uint32_t height);

// PNG chunk surgery; every chunk written gets a correct CRC, so only the
// change itself is wrong.
Bytes WithPngDepth(Bytes png, std::uint8_t bitDepth, std::uint8_t colourType);
Bytes WithoutPngChunk(Bytes png, std::string_view type);  // every chunk of that type
Bytes WithPngChunkAfterHeader(Bytes png, std::string_view type, const Bytes& data);
// The bytes of the first chunk of that type, from its length field to its CRC.
struct ByteRange {
    std::size_t offset = 0, size = 0;
};
ByteRange FindPngChunk(const Bytes& png, std::string_view type);
// Adds a zTXt chunk whose text inflates to `textBytes` bytes; the
// compression runs in small pieces, so a gigabyte costs no gigabyte here.
Bytes WithCompressedText(Bytes png, std::size_t textBytes);

// Sets a tag of the first TIFF directory (little-endian, as libtiff writes
// here); the tag must be there.
Bytes WithTiffTag(Bytes tiff, std::uint16_t tag, std::uint32_t value);

// The compressed data of a GIF's first image: its sub-blocks after the
// minimum code size byte, lengths included.
ByteRange FindGifImageData(const Bytes& gif);

}  // namespace decode_test
