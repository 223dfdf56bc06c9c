// Broken, odd and hostile pictures of every format through a picture slot:
// each gives exactly one outcome, a message and what the slot holds after it.
// The slot starts with a 5 x 3 picture so that "kept" is told from "loaded".
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <functional>
#include <random>

#include "decode_test_pictures.h"
#include "rtl/sysutils.h"
#include "support/files.h"
#include "vcl/wicimage.h"

namespace {

namespace fs = std::filesystem;
using namespace decode_test;

enum class Slot { kKept, kEmpty, kLoaded };

struct Outcome {
    std::string message;  // empty when the picture loads
    Slot slot;
    int width = 0, height = 0;  // of the loaded picture
};

const std::string kInvalid = "Invalid stream format";

Outcome Refused() { return {kInvalid, Slot::kKept}; }
Outcome Emptied() { return {kInvalid, Slot::kEmpty}; }
Outcome TooBig(int width, int height)
{
    return {"Picture size " + std::to_string(width) + " x " + std::to_string(height) +
                " is not supported (at most 268435456 pixels)",
            Slot::kKept};
}
Outcome NoFrames() { return {"Invalid image frame index 0: there are 0 frames (0--1)", Slot::kKept}; }
Outcome Loaded(int width, int height) { return {"", Slot::kLoaded, width, height}; }

struct BadPicture {
    const char* name;
    std::function<Bytes()> make;
    Outcome expected;
};

void PrintTo(const BadPicture& c, std::ostream* out) { *out << c.name; }

// --- Byte surgery shared by the cases. ---

Bytes Cut(Bytes bytes, std::size_t size)
{
    bytes.resize(size);
    return bytes;
}

void Put16(Bytes& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    Put16(bytes, at, static_cast<std::uint16_t>(value));
    Put16(bytes, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void Put32BigEndian(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Overwrites [begin, end) with noise from a fixed seed.
Bytes Garble(Bytes bytes, std::size_t begin, std::size_t end)
{
    std::mt19937 noise(7);
    for (std::size_t i = begin; i < end; ++i) bytes[i] = static_cast<std::uint8_t>(noise());
    return bytes;
}

// Where a JPEG marker segment starts (its 0xFF), and where the compressed data after SOS starts.
std::size_t JpegMarker(const Bytes& jpeg, std::uint8_t marker)
{
    for (std::size_t at = 2; at + 4 <= jpeg.size(); at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3])) {
        if (jpeg[at + 1] == marker) return at;
    }
    throw std::runtime_error("no JPEG marker");
}
std::size_t JpegScanData(const Bytes& jpeg)
{
    std::size_t sos = JpegMarker(jpeg, 0xDA);
    return sos + 2 + (jpeg[sos + 2] << 8 | jpeg[sos + 3]);
}

Bytes CutAfterScanHeader(Bytes jpeg)
{
    std::size_t data = JpegScanData(jpeg);
    return Cut(std::move(jpeg), data);
}

// The compressed data from a little way in up to the end marker.
Bytes GarbleJpegScan(Bytes jpeg)
{
    std::size_t data = JpegScanData(jpeg), end = jpeg.size() - 2;
    return Garble(std::move(jpeg), data + 20, end);
}

Bytes SetJpegPrecision(Bytes jpeg, std::uint8_t bits)
{
    jpeg[JpegMarker(jpeg, 0xC0) + 4] = bits;
    return jpeg;
}

// A PNG chunk's data after its zlib header, garbled; the CRC is made right again so that only the data is wrong.
Bytes GarblePngData(Bytes png, std::string_view type)
{
    ByteRange chunk = FindPngChunk(png, type);
    std::size_t data = chunk.offset + 8, crc = chunk.offset + chunk.size - 4;
    png = Garble(std::move(png), data + 2, crc);
    Put32BigEndian(png, crc, static_cast<std::uint32_t>(crc32(0, png.data() + chunk.offset + 4, 4 + crc - data)));
    return png;
}

Bytes CutInsidePngData(Bytes png)
{
    ByteRange data = FindPngChunk(png, "IDAT");
    return Cut(std::move(png), data.offset + data.size / 2);
}

Bytes Sample(const std::string& name)
{
    for (auto& sample : SamplePictures()) {
        if (sample.name == name) return sample.bytes;
    }
    throw std::runtime_error("no sample " + name);
}

Bytes GifScreen(Bytes gif, std::uint16_t width, std::uint16_t height)
{
    Put16(gif, 6, width);
    Put16(gif, 8, height);
    return gif;
}

// The GIF without its global colour table, so its images have none at all.
Bytes GifWithoutColourTable(Bytes gif)
{
    std::size_t table = gif[10] & 0x80 ? std::size_t{3} << ((gif[10] & 7) + 1) : 0;
    gif[10] &= 0x7F;
    gif.erase(gif.begin() + 13, gif.begin() + 13 + static_cast<std::ptrdiff_t>(table));
    return gif;
}

// The LZW codes of the first image from `fraction` of the way on replaced by noise, the
// sub-block lengths kept, so the file's structure holds and only the pixels are wrong.
Bytes GarbleGifImage(Bytes gif, double fraction)
{
    ByteRange data = FindGifImageData(gif);
    std::mt19937 noise(11);
    std::size_t start = data.offset + static_cast<std::size_t>(static_cast<double>(data.size) * fraction);
    for (std::size_t block = data.offset; gif[block] != 0; block += 1 + gif[block]) {
        for (std::size_t i = block + 1; i <= block + gif[block]; ++i) {
            if (i >= start) gif[i] = static_cast<std::uint8_t>(noise() | 0xF0);  // high codes: no table has them yet
        }
    }
    return gif;
}

// A 40-pixel-wide screen 3 rows high showing an image of 2000 rows: only the
// first rows are visible, the LZW data of the rest is garbage.
Bytes TallGifGarbledBelowTheScreen()
{
    std::vector<Rgba> palette(16);
    for (int i = 0; i < 16; ++i) palette[i] = {static_cast<std::uint8_t>(i * 16), 0, 0};
    GifFrame tall{0, 0, 40, 2000, {}};
    for (int i = 0; i < 40 * 2000; ++i) tall.indices.push_back(static_cast<std::uint8_t>((i * 7 + i / 40) % 16));
    return GarbleGifImage(EncodeGif(40, 3, palette, {tall}), 0.5);
}

Bytes BmpField32(Bytes bmp, std::size_t at, std::uint32_t value)
{
    Put32(bmp, at, value);
    return bmp;
}

Bytes BmpField16(Bytes bmp, std::size_t at, std::uint16_t value)
{
    Put16(bmp, at, value);
    return bmp;
}

// Two colours, one bit a pixel, from the 8-bit layout: its rows hold more than enough bytes.
Bytes OneBitBmp()
{
    Bytes bmp = EncodeBmp(GradientPicture(), BmpLayout::kPalette8TopDown);
    Put16(bmp, 28, 1);
    Put32(bmp, 46, 2);
    return bmp;
}

// The strips hold LZW data from offset 8 up to the first directory.
Bytes GarbleTiffStrips(Bytes tiff)
{
    std::size_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | static_cast<std::size_t>(tiff[7]) << 24;
    return Garble(std::move(tiff), 8 + 2, directory);
}

Bytes TiffPointingPastItsEnd()
{
    Bytes tiff = EncodeTiff({GradientPicture()});
    Put32(tiff, 4, static_cast<std::uint32_t>(tiff.size() + 100));
    return tiff;
}

TestPicture SmallPage()
{
    TestPicture page{3, 5, {}};
    for (int i = 0; i < 15; ++i) page.pixels.push_back({static_cast<std::uint8_t>(i * 16), 9, 99, 255});
    return page;
}

// RIFF, a VP8X header flagging animation on a 16 x 16 canvas, and nothing else.
Bytes AnimatedWebpHeader()
{
    return Bytes{'R', 'I', 'F', 'F', 22, 0, 0, 0, 'W', 'E', 'B', 'P',  // the RIFF size counts from "WEBP"
                 'V', 'P', '8', 'X', 10, 0, 0, 0,                   // a 10-byte chunk
                 0x02, 0, 0, 0,                                     // flags: animation
                 15, 0, 0, 15, 0, 0};                               // canvas width and height, less one
}

const TestPicture kGradient = GradientPicture();

std::vector<BadPicture> Cases()
{
    const TestPicture& g = kGradient;
    const std::vector<Rgba> fivePalette = {{200, 10, 20}, {0, 0, 255}, {30, 220, 40}, {90, 90, 90}, {255, 255, 0}};
    std::vector<std::uint8_t> fiveIndices(37 * 23), sixteenIndices(37 * 23);
    for (std::size_t i = 0; i < fiveIndices.size(); ++i) {
        fiveIndices[i] = static_cast<std::uint8_t>(i % 5);
        sixteenIndices[i] = static_cast<std::uint8_t>(i % 16);
    }
    auto palettePng = [=] { return EncodePalettePng(fivePalette, {}, fiveIndices, 37, 23); };
    IndexedPicture indexed = ToIndexed(g);

    return {
        // JPEG
        {"JpegOnlyItsMagic", [] { return Bytes{0xFF, 0xD8, 0xFF}; }, Refused()},
        {"JpegCutInsideItsTables", [=] { return Cut(EncodeJpeg(g), 40); }, Refused()},
        {"JpegCutRightAfterTheScanHeader", [=] { return CutAfterScanHeader(EncodeJpeg(g)); }, Emptied()},
        {"JpegCutInsideTheScan", [=] { return CutInsideScan(EncodeJpeg(g)); }, Emptied()},
        {"ProgressiveJpegCutMidScan", [=] { return CutInsideScan(EncodeProgressiveJpeg(g)); }, Emptied()},
        {"JpegScanGarbled", [=] { return GarbleJpegScan(EncodeJpeg(g)); }, Emptied()},
        {"JpegZeroWidth", [=] { return WithJpegSize(EncodeJpeg(g), 0, 23); }, Refused()},
        {"JpegZeroHeight", [=] { return WithJpegSize(EncodeJpeg(g), 37, 0); }, Refused()},
        {"Jpeg12BitPrecision", [=] { return SetJpegPrecision(EncodeJpeg(g), 12); }, Refused()},
        {"Jpeg60000x60000", [=] { return WithJpegSize(EncodeJpeg(g), 60000, 60000); }, TooBig(60000, 60000)},
        {"JpegWrongMagic", [=] { Bytes j = EncodeJpeg(g); j[2] = 0xFE; return j; }, Refused()},
        {"CmykJpeg", [] { return Sample("cmyk.jpg"); }, Loaded(37, 23)},
        {"PlainCmykJpeg", [] { return Sample("cmyk_plain.jpg"); }, Loaded(37, 23)},
        // Harmless warnings load (what cameras leave behind); a file that ends too soon does not.
        {"JpegStrayBytesBeforeTheEndMarker", [=] { return WithBytesBeforeEndMarker(EncodeJpeg(g), 64); },
         Loaded(37, 23)},
        {"ProgressiveJpegStrayBytesBeforeTheEndMarker",
         [=] { return WithBytesBeforeEndMarker(EncodeProgressiveJpeg(g), 64); }, Loaded(37, 23)},
        {"JpegOf505Scans", EncodeGreyJpegOf505Scans, Emptied()},
        {"JpegWithoutItsEndMarker", [=] { Bytes j = EncodeJpeg(g); return Cut(j, j.size() - 2); }, Emptied()},
        // PNG
        {"PngOnlyItsSignature", [=] { return Cut(EncodePng(g), 8); }, Refused()},
        {"PngCutInsideItsHeader", [=] { return Cut(EncodePng(g), 20); }, Refused()},
        // Chunks up to the pixel data are read while opening: these two used to empty the slot.
        {"PngHeaderCrcWrong", [=] { Bytes p = EncodePng(g); p[30] ^= 1; return p; }, Refused()},
        {"PngZeroWidth", [=] { return WithPngSize(EncodePng(g), 0, 23); }, Refused()},
        {"Png60000x60000", [=] { return WithPngSize(EncodePng(g), 60000, 60000); }, TooBig(60000, 60000)},
        {"PngOf2To31Pixels", [=] { return WithPngSize(EncodePng(g), 65536, 32768); }, TooBig(65536, 32768)},
        {"PngBitDepth3", [=] { return WithPngDepth(EncodePng(g), 3, 2); }, Refused()},
        {"Png16BitPalette", [=] { return WithPngDepth(palettePng(), 16, 3); }, Refused()},
        {"PalettePngWithoutPalette", [=] { return WithoutPngChunk(palettePng(), "PLTE"); }, Refused()},
        // libspng drops a broken ancillary chunk, as libpng does: here the transparency, before its palette.
        {"PngTransparencyBeforeItsPaletteIsDropped",
         [=] { return WithPngChunkAfterHeader(palettePng(), "tRNS", Bytes(6, 128)); }, Loaded(37, 23)},
        // Leniency shared with libpng too: indices past the palette are black.
        {"PngIndicesPastThePalette", [=] { return EncodePalettePng(fivePalette, {}, sixteenIndices, 37, 23); },
         Loaded(37, 23)},
        {"PngPixelDataCut", [=] { return CutInsidePngData(EncodePng(g)); }, Emptied()},
        {"PngPixelDataGarbled", [=] { return GarblePngData(EncodePng(g), "IDAT"); }, Emptied()},
        // Metadata is bounded: a megabyte of compressed text once took a gigabyte.
        {"PngTextInflatingTo64MiB", [=] { return WithCompressedText(EncodePng(g), std::size_t{64} << 20); },
         Refused()},
        {"PngText4MiB", [=] { return WithCompressedText(EncodePng(g), std::size_t{4} << 20); }, Loaded(37, 23)},
        {"Grey16Png", [] { return Sample("grey16.png"); }, Loaded(37, 23)},
        // GIF
        {"GifOnlyItsSignature", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a'}; }, Refused()},
        {"GifWithoutFrames", [] { return EncodeGif(4, 3, {{1, 2, 3, 255}}, {}); }, NoFrames()},
        {"GifZeroScreen", [=] { return GifScreen(EncodeGif(g), 0, 0); }, Refused()},
        {"GifWithoutColourTables", [=] { return GifWithoutColourTable(EncodeGif(g)); }, Refused()},
        {"GifCutInsideTheImage", [=] { Bytes gif = EncodeGif(g); return Cut(gif, gif.size() * 2 / 3); }, Refused()},
        {"GifImageGarbled", [=] { return GarbleGifImage(EncodeGif(g), 0.3); }, Emptied()},
        {"GifImageOffTheScreen",
         [=] { return EncodeGif(8, 8, indexed.palette, {{20, 20, 4, 4, std::vector<std::uint8_t>(16, 1)}}); },
         Loaded(8, 8)},
        {"GifImageLargerThanTheScreen", [=] { return GifScreen(EncodeGif(g), 5, 4); }, Loaded(5, 4)},
        // Decoding stops after the last row on the screen.
        {"GifGarbledBelowTheScreen", TallGifGarbledBelowTheScreen, Loaded(40, 3)},
        {"AnimatedGif", [] { return Sample("animated.gif"); }, Loaded(37, 23)},
        // BMP
        {"BmpCutInsideItsHeader", [=] { return Cut(EncodeBmp(g, BmpLayout::kBgr24BottomUp), 20); }, Refused()},
        {"BmpUnknownHeaderSize", [=] { return BmpField32(EncodeBmp(g, BmpLayout::kBgr24BottomUp), 14, 41); },
         Refused()},
        {"BmpZeroWidth", [=] { return BmpField32(EncodeBmp(g, BmpLayout::kBgr24BottomUp), 18, 0); }, Refused()},
        {"BmpMostNegativeHeight",
         [=] { return BmpField32(EncodeBmp(g, BmpLayout::kBgr24BottomUp), 22, 0x80000000u); }, Refused()},
        {"Bmp7BitsAPixel", [=] { return BmpField16(EncodeBmp(g, BmpLayout::kPalette8TopDown), 28, 7); }, Refused()},
        {"BmpRunLengthEncoded", [=] { return BmpField32(EncodeBmp(g, BmpLayout::kPalette8TopDown), 30, 1); },
         Refused()},
        {"BmpPixelDataCut", [=] { Bytes b = EncodeBmp(g, BmpLayout::kBgr24BottomUp); return Cut(b, b.size() - 1); },
         Refused()},
        {"BmpPixelsPastTheEnd",
         [=] { return BmpField32(EncodeBmp(g, BmpLayout::kBgr24BottomUp), 10, 0xFFFFFFF0u); }, Refused()},
        {"BmpPaletteCut", [=] { return Cut(EncodeBmp(g, BmpLayout::kPalette8TopDown), 14 + 40 + 100); }, Refused()},
        // Its pixels would lie past the end of the file: refused for that before its size is looked at.
        {"Bmp60000x60000",
         [=] { return BmpField32(BmpField32(EncodeBmp(g, BmpLayout::kBgr24BottomUp), 18, 60000), 22, 60000); },
         Refused()},
        {"BmpBitFieldsWithoutMasks",
         [=] {
             Bytes b = EncodeBmp(g, BmpLayout::kBitFields16);
             for (std::size_t at = 54; at < 66; ++at) b[at] = 0;
             return b;
         },
         Loaded(37, 23)},
        {"Bmp1BitAPixel", OneBitBmp, Loaded(37, 23)},
        // TIFF
        {"TiffOnlyItsHeader", [] { return Bytes{'I', 'I', '*', 0, 8, 0, 0, 0}; }, Refused()},
        {"TiffDirectoryPastTheEnd", TiffPointingPastItsEnd, Refused()},
        {"TiffZeroWidth", [=] { return WithTiffTag(EncodeTiff({g}), 256, 0); }, Refused()},
        {"Tiff60000x60000",
         [=] { return WithTiffTag(WithTiffTag(EncodeTiff({g}), 256, 60000), 257, 60000); }, TooBig(60000, 60000)},
        // Known from the directory, so refused before the slot lets its picture go.
        {"TiffUnknownCompression", [=] { return WithTiffTag(EncodeTiff({g}), 259, 4711); }, Refused()},
        {"TiffStripsGarbled", [=] { return GarbleTiffStrips(EncodeTiff({g})); }, Emptied()},
        {"MultiPageTiff", [=] { return EncodeTiff({g, SmallPage()}); }, Loaded(37, 23)},
        // Only the first page is drawn, so only the first must be readable.
        {"TiffSecondPageInFloats", [=] { return EncodeTiff({g, SmallPage()}, {.laterPagesFloat = true}); },
         Loaded(37, 23)},
        {"TiffWithAlpha", [] { return Sample("alpha.tif"); }, Loaded(37, 23)},
        {"CmykTiff", [] { return Sample("cmyk.tif"); }, Loaded(37, 23)},
        // Stored pixels: a quarter-turn orientation does not swap the size.
        {"TiffOrientation6", [=] { return EncodeTiff({g}, {.orientation = 6}); }, Loaded(37, 23)},
        {"BigTiff", [] { return Sample("bigtiff.tif"); }, Loaded(37, 23)},
        {"BigTiffBigEndian", [=] { return EncodeTiff({g}, {.bigTiff = true, .bigEndian = true}); }, Loaded(37, 23)},
        {"BigTiffOnlyItsHeader", [] { return Bytes{'I', 'I', '+', 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}; },
         Refused()},
        // Directories are read one after another: selecting each by number took seconds here.
        {"TiffOf20000Pages", [] { return EncodeTiff(std::vector<TestPicture>(20000, SmallPage())); }, Loaded(3, 5)},
        // WebP
        {"WebpOnlyItsHeader", [] { return Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}; }, Refused()},
        {"WebpCutInHalf", [=] { Bytes w = EncodeLosslessWebp(g); return Cut(w, w.size() / 2); }, Emptied()},
        {"WebpLossyCutInHalf", [=] { Bytes w = EncodeLossyWebp(g); return Cut(w, w.size() / 2); }, Emptied()},
        {"WebpAnimated", AnimatedWebpHeader, Refused()},
        {"LossyWebp", [=] { return EncodeLossyWebp(g); }, Loaded(37, 23)},
        // No format at all
        {"EmptyFile", [] { return Bytes{}; }, Refused()},
        {"TwoBytes", [] { return Bytes{'B', 'M'}; }, Refused()},
    };
}

// A folder of its own for the files, and the one check of every case: a slot
// holding a 5 x 3 picture loads the file and ends with `expected`.
class PictureFolder {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) { return folder_.Write(name, bytes); }

    void ExpectOutcome(const std::string& path, const Outcome& expected)
    {
        vcl::TWICImage slot;
        slot.LoadFromFile(Write("before.png", EncodePng({5, 3, std::vector<Rgba>(15, Rgba{1, 2, 3, 255})})));

        std::string message;
        try {
            slot.LoadFromFile(path);
        } catch (const rtl::Exception& error) {
            message = error.Message();
        }

        EXPECT_EQ(message, expected.message);
        switch (expected.slot) {
        case Slot::kKept:
            EXPECT_EQ(slot.Width(), 5);
            EXPECT_EQ(slot.Height(), 3);
            break;
        case Slot::kEmpty:
            EXPECT_TRUE(slot.Empty());
            EXPECT_EQ(slot.Handle(), nullptr);
            break;
        case Slot::kLoaded:
            EXPECT_EQ(slot.Width(), expected.width);
            EXPECT_EQ(slot.Height(), expected.height);
            break;
        }
    }

private:
    testing_support::ScratchFolder folder_;
};

class BadPictures : public PictureFolder, public testing::TestWithParam<BadPicture> {};

TEST_P(BadPictures, GiveOneOutcome)
{
    const BadPicture& c = GetParam();
    ExpectOutcome(Write(std::string(c.name) + ".jpg", c.make()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, BadPictures, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<BadPicture>& info) { return std::string(info.param.name); });

// --- Huge files: the decoders read what the picture needs, never the whole file. ---

constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;

struct HugeFile {
    const char* name;
    std::function<Bytes()> head;  // the file's first bytes; zeros follow up to `size`
    std::uintmax_t size;
    Outcome expected;
};

void PrintTo(const HugeFile& c, std::ostream* out) { *out << c.name; }

// Big enough that its first 2000 bytes end inside the compressed data.
Bytes JpegHead()
{
    TestPicture picture{640, 480, {}};
    for (int i = 0; i < 640 * 480; ++i) picture.pixels.push_back({static_cast<std::uint8_t>(i * 7), 99, 199, 255});
    return Cut(EncodeJpeg(picture), 2000);
}

std::vector<HugeFile> HugeFileCases()
{
    const TestPicture& g = kGradient;
    return {
        // Nothing starts like a picture: refused after its first bytes.
        {"ZerosOf6GiB", [] { return Bytes{}; }, 6 * kGiB, Refused()},
        // The zeros decode as compressed data (a grey picture), read only as far as the last row needs.
        {"JpegHeadThen3GiBOfZeros", JpegHead, 3 * kGiB, Loaded(640, 480)},
        {"JpegThen3GiBOfZeros", [=] { return EncodeJpeg(g); }, 3 * kGiB, Loaded(37, 23)},
        {"PngThen3GiBOfZeros", [=] { return EncodePng(g); }, 3 * kGiB, Loaded(37, 23)},
        {"GifThen3GiBOfZeros", [=] { return EncodeGif(g); }, 3 * kGiB, Loaded(37, 23)},
        {"BmpThen3GiBOfZeros", [=] { return EncodeBmp(g, BmpLayout::kBgr24BottomUp); }, 3 * kGiB, Loaded(37, 23)},
        {"TiffThen3GiBOfZeros", [=] { return EncodeTiff({g}); }, 3 * kGiB, Loaded(37, 23)},
        {"WebpThen3GiBOfZeros", [=] { return EncodeLossyWebp(g); }, 3 * kGiB, Loaded(37, 23)},
        // Its pixels lie past its first bytes, where the zeros are.
        {"BmpHeaderThen3GiBOfZeros", [=] { return Cut(EncodeBmp(g, BmpLayout::kBgr24BottomUp), 54); }, 3 * kGiB,
         Loaded(37, 23)},
    };
}

class HugeFiles : public PictureFolder, public testing::TestWithParam<HugeFile> {};

// Sparse files: their zeros cost no disk, and would cost gigabytes of memory if read whole.
TEST_P(HugeFiles, GiveOneOutcome)
{
    const HugeFile& c = GetParam();
    std::string path = Write(std::string(c.name) + ".jpg", c.head());
    fs::resize_file(path, c.size);
    ExpectOutcome(path, c.expected);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, HugeFiles, testing::ValuesIn(HugeFileCases()),
                         [](const testing::TestParamInfo<HugeFile>& info) { return std::string(info.param.name); });

// The fuzzer's seeds double as the list of variants the loader reads: each one loads whole.
TEST(SamplePictures, EveryOneLoads)
{
    testing_support::ScratchFolder folder;
    for (const auto& [name, bytes] : SamplePictures()) {
        SCOPED_TRACE(name);
        vcl::TWICImage slot;
        EXPECT_NO_THROW(slot.LoadFromFile(folder.Write(name, bytes).string()));
        EXPECT_EQ(slot.Width(), 37);
        EXPECT_EQ(slot.Height(), 23);
    }
}

}  // namespace
