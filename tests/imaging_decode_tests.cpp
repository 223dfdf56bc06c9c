// Picture loading below the slot: reading the file, recognising the format,
// the header and the pixels, run in the order the picture slot runs them.
#include <gtest/gtest.h>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "decode_test_pictures.h"
#include "imaging/bitmap.h"
#include "imaging/decode.h"
#include "imaging/decode_formats.h"
#include "rtl/sysutils.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace decode_test;
using testing_support::ScratchFolder;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a caller may open it, cut it or change its permissions as soon as this returns.
void WriteBytes(const fs::path& file, const Bytes& bytes)
{
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The steps of TWICImage::LoadFromFile; a failure in any step before kDecode keeps the slot's old picture.
enum class Step { kRead, kOpen, kFrameCount, kCreate, kDecode, kDone };

// Indexes the table by the enum's value, so the names must stand in the order of Step's
// enumerators; a step inserted in one place only would shift the names after it.
const char* StepName(Step step)
{
    constexpr const char* kNames[] = {"OpenPictureFile", "OpenPicture", "FrameCount",
                                      "Bitmap::Create",  "DecodeFrame", "done"};
    return kNames[static_cast<int>(step)];
}

// Either outcome of a load: after a success failedAt is kDone, the texts are empty and the bitmap
// is filled; after a failure the bitmap stays as default-constructed and errorClass and message
// are set.
struct LoadResult {
    Step failedAt = Step::kDone;
    std::string errorClass;
    std::string message;
    std::string detail;  // the library's words, for EInvalidStreamFormat
    imaging::Bitmap bitmap;
};

// The casts also match derived classes, so an EInvalidStreamFormat is reported as
// "EInvalidGraphic", which is what the failure table expects for broken files. What matches none
// of the three comes out as plain "Exception".
std::string ErrorClass(const rtl::Exception& error)
{
    if (dynamic_cast<const rtl::EFOpenError*>(&error)) return "EFOpenError";
    if (dynamic_cast<const rtl::EOutOfResources*>(&error)) return "EOutOfResources";
    if (dynamic_cast<const rtl::EInvalidGraphic*>(&error)) return "EInvalidGraphic";
    return "Exception";
}

// Moves `step` on before each call, so that when one throws, the catch block still holds the step
// that was running. Only rtl::Exception is turned into a result; any other exception leaves this
// function and fails the test.
LoadResult LoadLikeTheSlot(const fs::path& path)
{
    LoadResult result;
    Step step = Step::kRead;
    try {
        auto source = imaging::OpenPictureFile(path.string());
        step = Step::kOpen;
        auto decoder = imaging::OpenPicture(std::move(source));
        step = Step::kFrameCount;
        // A picture with no frames opens without error, so it has to be refused here, before frame
        // 0 is asked for its size. The message gives the valid range as 0 to count - 1, which for
        // a count of 0 reads "(0--1)".
        if (decoder->FrameCount() < 1) imaging::ThrowFrameIndexError(0, decoder->FrameCount());
        step = Step::kCreate;
        // Creating the bitmap before decoding lets a header with an absurd size fail here, with
        // the size in the message, and not somewhere inside the pixel decoding.
        auto bitmap = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
        step = Step::kDecode;
        decoder->DecodeFrame(0, bitmap);
        // Handed over only once DecodeFrame has returned, so a half-decoded bitmap never reaches
        // the result.
        result.bitmap = std::move(bitmap);
        step = Step::kDone;
    } catch (const rtl::Exception& error) {
        result.errorClass = ErrorClass(error);
        result.message = error.Message();
        if (auto* format = dynamic_cast<const imaging::EInvalidStreamFormat*>(&error)) result.detail = format->Detail();
    }
    result.failedAt = step;
    return result;
}

// The bitmap stores four bytes a pixel in the order blue, green, red, alpha; the indices 2, 1, 0,
// 3 put them into Rgba's order. Pixel x = 3 starts at byte 12 of its row. Neither coordinate is
// checked, so callers must stay inside the bitmap.
Rgba PixelAt(const imaging::Bitmap& bitmap, int x, int y)
{
    const std::uint8_t* p = bitmap.Row(y) + static_cast<std::size_t>(x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

// Every pixel within `tolerance` per colour channel; alpha exact.
testing::AssertionResult Matches(const imaging::Bitmap& bitmap, const TestPicture& expected, int tolerance)
{
    // The sizes must agree before the loops run, since they walk the expected picture's width and
    // height and read the bitmap at the same places.
    if (bitmap.Width() != expected.width || bitmap.Height() != expected.height) {
        return testing::AssertionFailure() << "size " << bitmap.Width() << " x " << bitmap.Height();
    }
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            Rgba got = PixelAt(bitmap, x, y), want = expected.At(x, y);
            // The channels are promoted to int before the subtraction, so a difference can be
            // negative and std::abs works as meant: 3 against 8 is -5, which passes a tolerance of
            // 5 but not one of 4.
            bool close = std::abs(got.red - want.red) <= tolerance && std::abs(got.green - want.green) <= tolerance &&
                         std::abs(got.blue - want.blue) <= tolerance && got.alpha == want.alpha;
            if (!close) {
                // Stops at the first pixel that differs, which keeps the report to one line. The
                // unary plus makes the stream print each channel as a number and not as a
                // character.
                return testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is RGBA " << +got.red << " " << +got.green << " "
                       << +got.blue << " " << +got.alpha << ", expected " << +want.red << " " << +want.green << " "
                       << +want.blue << " " << +want.alpha;
            }
        }
    }
    return testing::AssertionSuccess();
}

// --- Every format, each under a .jpg name: the content decides. ---

struct FormatCase {
    const char* name;
    std::function<Bytes(const TestPicture&)> encode;
    int tolerance;  // per colour channel; alpha is always exact
};

// GoogleTest finds this overload through the argument's namespace and prints the case's name in
// its reports, where it would otherwise dump the struct's raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

class DecodesEveryFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(DecodesEveryFormat, ToTheSamePixels)
{
    ScratchFolder folder;
    TestPicture picture = GradientPicture();
    fs::path file = folder.Write("picture.jpg", GetParam().encode(picture));

    LoadResult result = LoadLikeTheSlot(file);

    // An assertion, not an expectation: after a failed load the bitmap holds no picture, and
    // comparing it would only add a misleading second failure.
    ASSERT_EQ(result.failedAt, Step::kDone)
        << StepName(result.failedAt) << ": " << result.message << " (" << result.detail << ")";
    EXPECT_TRUE(Matches(result.bitmap, picture, GetParam().tolerance));
}

// Fixing the layout as a template argument leaves a plain function from picture to bytes, the one
// signature that the `encode` members of the case tables can hold.
template <BmpLayout layout>
Bytes AsBmp(const TestPicture& picture)
{
    return EncodeBmp(picture, layout);
}

// EncodeGif can also be called with a size, a palette and frames, so its bare name would not tell
// the table which one is meant; this wrapper picks the one that takes a picture.
Bytes AsGif(const TestPicture& picture) { return EncodeGif(picture); }
// The encoder takes a list of pages; a single picture becomes a file of one directory.
Bytes AsTiff(const TestPicture& picture) { return EncodeTiff({picture}); }
template <TiffVariant variant>
Bytes AsTiffVariant(const TestPicture& picture)
{
    return EncodeTiff({picture}, variant);
}

// JPEG is lossy, and sixteen bits a pixel cannot hold eight for each colour, so these two get a
// tolerance; the others must return the exact pixels. ShortenedAfterOpening runs over this table
// too, so a format added here is tested there as well and must cope with NoisePicture.
const FormatCase kFormats[] = {
    {"Jpeg", EncodeJpeg, 8},
    {"Png", EncodePng, 0},
    {"Gif", AsGif, 0},
    {"Bmp24BottomUp", AsBmp<BmpLayout::kBgr24BottomUp>, 0},
    {"Bmp8PaletteTopDown", AsBmp<BmpLayout::kPalette8TopDown>, 0},
    {"Bmp16BitFields", AsBmp<BmpLayout::kBitFields16>, 5},
    {"Bmp32V5BitFields", AsBmp<BmpLayout::kV5BitFields32>, 0},
    {"Tiff", AsTiff, 0},
    {"TiffBigEndian", AsTiffVariant<TiffVariant{.bigEndian = true}>, 0},
    {"BigTiff", AsTiffVariant<TiffVariant{.bigTiff = true}>, 0},
    {"BigTiffBigEndian", AsTiffVariant<TiffVariant{.bigTiff = true, .bigEndian = true}>, 0},
    {"WebpLossless", EncodeLosslessWebp, 0},
};

// The names become part of the test names, so they may hold only letters, digits and underscores,
// and no two entries of the table may share one.
INSTANTIATE_TEST_SUITE_P(Formats, DecodesEveryFormat, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// --- Failures: the exact message, and the step that raises it. ---

struct FailureCase {
    const char* name;
    // The name is joined to a fresh folder's path but nothing is created from it; whether a file,
    // a folder, a link or nothing at all stands there is up to `prepare`.
    const char* fileName;                               // inside the scratch folder
    std::function<void(const fs::path& file)> prepare;  // leaves `file` as the case needs it
    Step failsAt;
    const char* errorClass;
    std::string message;  // "<path>" stands for the file's full path
    // Looked for in LoadResult::detail. The empty default is found in any string, so a case
    // without library words to check passes that check.
    const char* detailContains = "";
    bool needsPermissionChecks = false;
};

// The seed is fixed and the standard defines the generator's sequence, so each run tests the same
// 4096 bytes. The cast keeps the low eight bits of each 32-bit number.
Bytes RandomBytes()
{
    std::mt19937 generator(20240611);
    Bytes bytes(4096);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    bytes[0] = 0x42;  // no format starts with "B" then this
    bytes[1] = 0x00;
    return bytes;
}

const std::string kInvalid = "Invalid stream format";
// The limit is 16384 x 16384 pixels. 60000 x 60000 makes 3,600,000,000, which is past the limit
// and also more than a signed 32-bit integer holds.
const std::string kTooBig = "Picture size 60000 x 60000 is not supported (at most 268435456 pixels)";

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class FailsAtTheRightStep : public testing::TestWithParam<FailureCase> {};

TEST_P(FailsAtTheRightStep, WithTheExactMessage)
{
    const FailureCase& c = GetParam();
    if (c.needsPermissionChecks && geteuid() == 0) GTEST_SKIP() << "root reads files whatever their permissions";
    ScratchFolder folder;
    fs::path file = folder / c.fileName;
    c.prepare(file);

    LoadResult result = LoadLikeTheSlot(file);

    // Comparing the names makes a failure print the steps in words. One side has to be a
    // std::string, because two char pointers would be compared by address.
    EXPECT_EQ(StepName(result.failedAt), std::string(StepName(c.failsAt)));
    EXPECT_EQ(result.errorClass, c.errorClass);
    std::string expected = c.message;
    // The scratch folder's path is known only now, so it is filled in here: the six characters of
    // "<path>" give way to the full path. Only the first occurrence is replaced, and a message
    // without one stays as it is.
    if (auto at = expected.find("<path>"); at != std::string::npos) expected.replace(at, 6, file.string());
    EXPECT_EQ(result.message, expected);
    EXPECT_NE(result.detail.find(c.detailContains), std::string::npos) << result.detail;
}

auto Nothing()
{
    return [](const fs::path&) {};
}
// The lambda keeps its own copy of the bytes, because the case is stored and its `prepare` runs
// long after the argument here is gone.
auto Containing(Bytes bytes)
{
    return [bytes](const fs::path& file) { WriteBytes(file, bytes); };
}
auto MakeFifo()
{
    // A failure here is a std::runtime_error thrown outside LoadLikeTheSlot, so it fails the test
    // as an unexpected exception and cannot be taken for a refused picture.
    return [](const fs::path& file) {
        if (mkfifo(file.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    };
}
auto LinkTo(fs::path target)
{
    // create_symlink takes the target first and the link's own path second; here `file` is the
    // link.
    return [target](const fs::path& file) { fs::create_symlink(target, file); };
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailsAtTheRightStep,
    testing::Values(
        FailureCase{"MissingFile", "missing.jpg", Nothing(), Step::kRead, "EFOpenError",
                    "Cannot open file \"<path>\". No such file or directory"},
        FailureCase{"MissingFolder", "no_such_folder/picture.jpg", Nothing(), Step::kRead, "EFOpenError",
                    "Cannot open file \"<path>\". No such file or directory"},
        FailureCase{"NoPermission", "locked.jpg",
                    [](const fs::path& file) {
                        // The file holds a valid JPEG, so nothing but the permissions can stop the
                        // load. It has to be written before they are taken away, since afterwards
                        // it could no longer be opened for writing.
                        WriteBytes(file, EncodeJpeg(GradientPicture()));
                        fs::permissions(file, fs::perms::none);
                    },
                    Step::kRead, "EFOpenError", "Cannot open file \"<path>\". Permission denied", "", true},
        FailureCase{"Directory", "folder.jpg", [](const fs::path& file) { fs::create_directory(file); }, Step::kRead,
                    "EFOpenError", "Cannot open file \"<path>\". Is a directory"},
        // Neither may block or be read: a FIFO without a writer would wait for ever, /dev/zero never ends.
        FailureCase{"Fifo", "fifo.jpg", MakeFifo(), Step::kRead, "EFOpenError",
                    "Cannot open file \"<path>\". Is a named pipe"},
        FailureCase{"LinkToDevZero", "zero.jpg", LinkTo("/dev/zero"), Step::kRead, "EFOpenError",
                    "Cannot open file \"<path>\". Is a character device"},
        FailureCase{"EmptyFile", "empty.jpg", Containing({}), Step::kOpen, "EInvalidGraphic", kInvalid},
        FailureCase{"RandomBytes", "noise.jpg", Containing(RandomBytes()), Step::kOpen, "EInvalidGraphic", kInvalid},
        FailureCase{"TruncatedJpeg", "cut.jpg", Containing(CutInsideScan(EncodeJpeg(GradientPicture()))), Step::kDecode,
                    "EInvalidGraphic", kInvalid, "Premature end"},
        FailureCase{"GifWithoutFrames", "empty.gif.jpg", Containing(EncodeGif(4, 3, {{1, 2, 3, 255}}, {})),
                    Step::kFrameCount, "EInvalidGraphic", "Invalid image frame index 0: there are 0 frames (0--1)"},
        FailureCase{"HugeJpegHeader", "huge.jpg", Containing(WithJpegSize(EncodeJpeg(GradientPicture()), 60000, 60000)),
                    Step::kCreate, "EOutOfResources", kTooBig},
        FailureCase{"HugePngHeader", "huge.png.jpg",
                    Containing(WithPngSize(EncodePng(GradientPicture()), 60000, 60000)), Step::kCreate,
                    "EOutOfResources", kTooBig},
        FailureCase{"CompressedBmp", "rle.bmp.jpg",
                    [](const fs::path& file) {
                        Bytes bmp = EncodeBmp(GradientPicture(), BmpLayout::kPalette8TopDown);
                        // The compression field starts 16 bytes into the info header, which
                        // follows the 14-byte file header: 14 + 16 = 30. It is little-endian, so
                        // setting its lowest byte to 1 is enough.
                        bmp[30] = 1;  // BI_RLE8
                        WriteBytes(file, bmp);
                    },
                    Step::kOpen, "EInvalidGraphic", kInvalid, "Compressed BMP"},
        FailureCase{"CutBmp", "cut.bmp.jpg",
                    [](const fs::path& file) {
                        Bytes bmp = EncodeBmp(GradientPicture(), BmpLayout::kBgr24BottomUp);
                        // One missing byte is enough to be refused, and already at kOpen: a BMP's
                        // length is held against its header on opening, while a JPEG cut inside
                        // its scan is noticed only at kDecode.
                        bmp.pop_back();
                        WriteBytes(file, bmp);
                    },
                    Step::kOpen, "EInvalidGraphic", kInvalid, "cut short"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- A file shortened between OpenPicture and DecodeFrame: the reason, never a crash. ---

// Noise in 216 colours, so that every format stores it in far more bytes than
// a decoder reads ahead (TIFF keeps the file open from the header on).
TestPicture NoisePicture()
{
    std::mt19937 noise(5);
    TestPicture picture{512, 256, {}};
    for (int i = 0; i < 512 * 256; ++i) {
        // Gives one of the six levels 0, 51, 102, 153, 204 and 255. Three channels make 6 x 6 x 6
        // = 216 colours, few enough for the 256 palette entries of the GIF and the 8-bit BMP.
        auto level = [&] { return static_cast<std::uint8_t>(noise() % 6 * 51); };
        // The calls inside the braces are evaluated from left to right, so red, green and blue
        // take their numbers in a fixed order and the picture is the same with each compiler.
        picture.pixels.push_back({level(), level(), level(), 255});
    }
    return picture;
}

class ShortenedAfterOpening : public testing::TestWithParam<std::tuple<FormatCase, int>> {};

TEST_P(ShortenedAfterOpening, FailsSayingTheFileEndedEarly)
{
    const auto& [format, shortenedSize] = GetParam();
    ScratchFolder folder;
    fs::path file = folder.Write("picture.jpg", format.encode(NoisePicture()));
    // The decoder reads the header while the file is whole, and the bitmap is made from that size;
    // only then is the file cut, so that the loss can first be felt in DecodeFrame.
    auto decoder = imaging::OpenPicture(imaging::OpenPictureFile(file.string()));
    auto bitmap = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
    // Shortens the file in place, so a reader that already has it open meets the new end. Deleting
    // it and writing a shorter one would leave such a reader with the old, complete contents.
    fs::resize_file(file, static_cast<std::uintmax_t>(shortenedSize));

    try {
        decoder->DecodeFrame(0, bitmap);
        FAIL() << "decoded a file cut to " << shortenedSize << " bytes";
    } catch (const imaging::EInvalidStreamFormat& error) {
        EXPECT_EQ(error.Message(), kInvalid);
        EXPECT_NE(error.Detail().find("The file ended early"), std::string::npos) << error.Detail();
    }
}

// Twelve formats with two sizes each make 24 tests, with names such as "PngTo16Bytes". At 0 bytes
// nothing is left of the file, at 16 only its first bytes.
INSTANTIATE_TEST_SUITE_P(Formats, ShortenedAfterOpening,
                         testing::Combine(testing::ValuesIn(kFormats), testing::Values(0, 16)),
                         [](const testing::TestParamInfo<std::tuple<FormatCase, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + "To" +
                                    std::to_string(std::get<1>(info.param)) + "Bytes";
                         });

// --- Colour models the libraries expand for us. ---

imaging::Bitmap DecodeOnly(Bytes bytes)
{
    auto decoder = imaging::OpenPicture(std::move(bytes));
    auto bitmap = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
    decoder->DecodeFrame(0, bitmap);
    return bitmap;
}

// Asks `colour` for each pixel, row by row from the top, which is the order TestPicture keeps them
// in. The picture need not be of one colour: callers use it to build any expected picture from a
// formula.
TestPicture Solid(int width, int height, std::function<Rgba(int x, int y)> colour)
{
    TestPicture picture{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) picture.pixels.push_back(colour(x, y));
    }
    return picture;
}

// --- CMYK JPEGs, Adobe's inverted ink and plain ink alike. ---

class CmykJpeg : public testing::TestWithParam<CmykStorage> {};

TEST_P(CmykJpeg, FlatInksGiveTheirColours)
{
    // Four 8 x 8 blocks, each one flat ink (0 = none).
    struct Patch {
        std::array<std::uint8_t, 4> ink;
        Rgba expected;
    };
    // Each colour is what its own ink and the black leave of 255: magenta 128 leaves green at 127,
    // cyan 255 leaves red at 0, and black 255 takes all three to 0.
    const Patch patches[4] = {{{0, 0, 0, 0}, {255, 255, 255, 255}},    // paper
                              {{255, 0, 0, 0}, {0, 255, 255, 255}},    // full cyan
                              {{0, 128, 0, 0}, {255, 127, 255, 255}},  // half magenta
                              {{0, 0, 0, 255}, {0, 0, 0, 255}}};       // full black
    // Integer division finds the block: (12, 3) gives 0 * 2 + 1, the full cyan patch, and (3, 12)
    // gives 1 * 2 + 0, the half magenta. The result must stay a reference, because the loop below
    // takes begin() and end() from two separate calls and both have to point into the same array.
    auto patchAt = [&](int x, int y) -> const Patch& { return patches[(y / 8) * 2 + x / 8]; };
    std::vector<std::uint8_t> ink;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) ink.insert(ink.end(), patchAt(x, y).ink.begin(), patchAt(x, y).ink.end());
    }

    imaging::Bitmap bitmap = DecodeOnly(EncodeCmykJpeg(ink, 16, 16, GetParam()));

    // JPEG transforms blocks of 8 x 8, so patches that fill whole blocks do not bleed into each
    // other, and a tolerance of 3 is enough in spite of the lossy format.
    EXPECT_TRUE(Matches(bitmap, Solid(16, 16, [&](int x, int y) { return patchAt(x, y).expected; }), 3));
}

// Mixed inks against an independent conversion: libtiff's own, from the same ink in a separated TIFF.
TEST_P(CmykJpeg, MixedInksMatchLibtiffsConversion)
{
    const int width = 40, height = 24;
    std::vector<std::uint8_t> ink;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Four ramps in different directions, so that the inks meet in many mixtures. None
            // wraps around in its byte: the largest values are 6 * 39 = 234, 10 * 23 = 230, 255
            // and 3 * 39 + 2 * 23 = 163.
            ink.insert(ink.end(), {static_cast<std::uint8_t>(6 * x), static_cast<std::uint8_t>(10 * y),
                                   static_cast<std::uint8_t>(255 - 6 * x), static_cast<std::uint8_t>(3 * x + 2 * y)});
        }
    }
    // The TIFF goes through the same OpenPicture and DecodeFrame, and its pixels are then copied
    // into a TestPicture, because Matches compares a bitmap with one of those and not with another
    // bitmap.
    imaging::Bitmap reference = DecodeOnly(EncodeCmykTiff(ink, width, height));
    TestPicture expected{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) expected.pixels.push_back(PixelAt(reference, x, y));
    }

    imaging::Bitmap bitmap = DecodeOnly(EncodeCmykJpeg(ink, width, height, GetParam()));

    // libtiff truncates where we round; the rest is the JPEG's loss.
    EXPECT_TRUE(Matches(bitmap, expected, 4));
}

std::string StorageName(const testing::TestParamInfo<CmykStorage>& info) { return Name(info.param); }

INSTANTIATE_TEST_SUITE_P(EveryStorage, CmykJpeg,
                         testing::Values(CmykStorage::kAdobeYcck, CmykStorage::kAdobeCmyk, CmykStorage::kPlainCmyk),
                         StorageName);

TEST(DecodeColourModels, GreyJpegFillsEveryChannel)
{
    std::vector<std::uint8_t> grey;
    for (int y = 0; y < 23; ++y) {
        // The largest value is 4 * 36 + 5 * 22 = 254, so the ramp never wraps and has no sharp
        // edge that JPEG would blur. Neither 37 nor 23 is a multiple of 8, so blocks at the right
        // and bottom edges are only partly filled.
        for (int x = 0; x < 37; ++x) grey.push_back(static_cast<std::uint8_t>(4 * x + 5 * y));
    }
    auto greyAt = [&](int x, int y) { return grey[static_cast<std::size_t>(y) * 37 + x]; };

    imaging::Bitmap bitmap = DecodeOnly(EncodeGreyJpeg(grey, 37, 23));

    EXPECT_TRUE(Matches(bitmap,
                        Solid(37, 23,
                              [&](int x, int y) {
                                  std::uint8_t v = greyAt(x, y);
                                  return Rgba{v, v, v, 255};
                              }),
                        6));
    // The tolerance of 6 alone would let two channels of one pixel lie up to 12 apart, which would
    // show as a tint; this row demands that they are equal.
    for (int x = 0; x < 37; ++x) {  // grey stays grey: all three channels the same
        Rgba p = PixelAt(bitmap, x, 11);
        EXPECT_TRUE(p.red == p.green && p.green == p.blue) << "x = " << x;
    }
}

// --- Transparency: every format draws it over black, as opaque pixels. ---

// What a pixel shows over black: each colour times alpha / 255, rounded to nearest.
Rgba OverBlack(const Rgba& p)
{
    // Dividing by 255.0 keeps the fraction for lround: 250 at alpha 1 is 0.98 and becomes 1, where
    // integer division would give 0; 200 at alpha 128 is 100.39 and becomes 100.
    auto weigh = [&](std::uint8_t colour) { return static_cast<std::uint8_t>(std::lround(colour * p.alpha / 255.0)); };
    return {weigh(p.red), weigh(p.green), weigh(p.blue), 255};
}

TestPicture DrawnOverBlack(const TestPicture& picture)
{
    TestPicture drawn = picture;
    for (Rgba& p : drawn.pixels) p = OverBlack(p);
    return drawn;
}

// Six colours in columns, six alphas in rows; the fully transparent row keeps
// its colours, as encoders often leave them.
TestPicture TranslucentPicture(bool grey, bool onlyClearOrOpaque)
{
    const Rgba colours[] = {{255, 0, 0}, {0, 200, 0}, {10, 20, 250}, {255, 255, 255}, {128, 128, 128}, {250, 240, 3}};
    const std::uint8_t alphas[] = {255, 0, 128, 1, 254, 77};
    TestPicture picture{6, 6, {}};
    for (std::uint8_t alpha : alphas) {
        for (Rgba colour : colours) {
            // The loop variable is a copy, so the change lasts for this pixel only: {10, 20, 250}
            // becomes {10, 10, 10}.
            if (grey) colour.green = colour.blue = colour.red;
            // With only two kinds of alpha allowed, the rows 255, 0, 128, 1, 254, 77 become 255,
            // 0, 255, 0, 255, 0, so both kinds still occur with each colour.
            colour.alpha = onlyClearOrOpaque ? (alpha < 128 ? 0 : 255) : alpha;
            picture.pixels.push_back(colour);
        }
    }
    return picture;
}

struct TransparencyCase {
    const char* name;
    std::function<Bytes(const TestPicture&)> encode;
    bool grey = false;               // the format's variant holds grey only
    bool onlyClearOrOpaque = false;  // GIF: a pixel is transparent or not
};

void PrintTo(const TransparencyCase& c, std::ostream* out) { *out << c.name; }

class Transparency : public testing::TestWithParam<TransparencyCase> {};

TEST_P(Transparency, IsDrawnOverBlackAlike)
{
    const TransparencyCase& c = GetParam();
    TestPicture picture = TranslucentPicture(c.grey, c.onlyClearOrOpaque);

    imaging::Bitmap bitmap = DecodeOnly(c.encode(picture));

    // Tolerance 0 means that each decoder must round exactly as OverBlack does, whether the
    // library or our own code does the blending.
    EXPECT_TRUE(Matches(bitmap, DrawnOverBlack(picture), 0));
}

// PNG keeps its palette's alphas in a list apart from the colours, matched by position, so they
// are collected here in the palette's order.
Bytes AsPalettePng(const TestPicture& picture)
{
    IndexedPicture indexed = ToIndexed(picture);
    std::vector<std::uint8_t> alphas;
    for (const Rgba& p : indexed.palette) alphas.push_back(p.alpha);
    return EncodePalettePng(indexed.palette, alphas, indexed.indices, picture.width, picture.height);
}

// The two flags after the encoder are `grey` and `onlyClearOrOpaque`, in this order. They choose a
// picture the format can store without loss, since the comparison allows none.
const TransparencyCase kTransparencies[] = {
    {"RgbaPng", EncodeRgbaPng},
    {"PalettePngWithTransparency", AsPalettePng},
    {"LosslessWebp", EncodeLosslessWebp},
    {"Gif", AsGif, false, true},
    {"Bmp32V5WithAlphaMask", AsBmp<BmpLayout::kV5BitFields32>},
    {"TiffUnassociatedAlpha", AsTiffVariant<TiffVariant{.alpha = TiffAlpha::kUnassociated}>},
    {"TiffAssociatedAlpha", AsTiffVariant<TiffVariant{.alpha = TiffAlpha::kAssociated}>},
    // The one layout libtiff hands over unpremultiplied.
    {"TiffGreyUnassociatedAlpha", AsTiffVariant<TiffVariant{.alpha = TiffAlpha::kUnassociated, .grey = true}>, true},
    {"TiffGreyAssociatedAlpha", AsTiffVariant<TiffVariant{.alpha = TiffAlpha::kAssociated, .grey = true}>, true},
};

INSTANTIATE_TEST_SUITE_P(Formats, Transparency, testing::ValuesIn(kTransparencies),
                         [](const testing::TestParamInfo<TransparencyCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Transparency, PalettePngEntriesAreDrawnOverBlack)
{
    const std::vector<Rgba> palette = {{200, 10, 20}, {0, 0, 255}, {30, 220, 40}, {90, 90, 90}, {255, 255, 0}};
    const std::vector<std::uint8_t> alphas = {255, 0, 128};  // entries 3 and 4 opaque
    // Each row of five pixels uses all five entries, and each row starts two entries further on:
    // row 0 is 0 1 2 3 4, row 1 is 2 3 4 0 1.
    auto indexAt = [](int x, int y) { return static_cast<std::uint8_t>((x + 2 * y) % 5); };
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) indices.push_back(indexAt(x, y));
    }

    imaging::Bitmap bitmap = DecodeOnly(EncodePalettePng(palette, alphas, indices, 5, 3));

    EXPECT_TRUE(Matches(bitmap,
                        Solid(5, 3,
                              [&](int x, int y) {
                                  std::uint8_t i = indexAt(x, y);
                                  Rgba p = palette[i];
                                  // The alpha list may be shorter than the palette, and entries
                                  // past its end count as opaque: index 2 gets 128, index 3 gets
                                  // 255.
                                  p.alpha = i < alphas.size() ? alphas[i] : 255;
                                  return OverBlack(p);
                              }),
                        0));
}

// Writers that declare an alpha mask but leave every alpha at 0 mean an opaque picture.
TEST(Transparency, BmpWhoseAlphasAreAllZeroIsOpaque)
{
    TestPicture picture = GradientPicture();
    TestPicture unset = picture;
    // Only the alphas are cleared and the colours stay. Taken at their word, these alphas would
    // turn the whole picture black.
    for (Rgba& p : unset.pixels) p.alpha = 0;

    imaging::Bitmap bitmap = DecodeOnly(EncodeBmp(unset, BmpLayout::kV5BitFields32));

    EXPECT_TRUE(Matches(bitmap, picture, 0));
}

// --- JPEG warnings: harmless ones load the pixels the clean file has, damage is refused. ---

struct JpegWarningCase {
    const char* name;
    std::function<Bytes(const TestPicture&)> encode;  // the clean file
    std::function<Bytes(Bytes)> change;
    const char* refusedFor = nullptr;  // part of libjpeg's words when refused; loads when null
};

void PrintTo(const JpegWarningCase& c, std::ostream* out) { *out << c.name; }

class JpegWarnings : public testing::TestWithParam<JpegWarningCase> {};

TEST_P(JpegWarnings, DecideByWhatTheyMean)
{
    const JpegWarningCase& c = GetParam();
    Bytes clean = c.encode(GradientPicture());
    ScratchFolder folder;

    LoadResult result = LoadLikeTheSlot(folder.Write("picture.jpg", c.change(clean)));

    // A refused case must fail while decoding, with the general message and libjpeg's own words in
    // the detail. It returns here because there are no pixels to compare.
    if (c.refusedFor) {
        EXPECT_EQ(StepName(result.failedAt), std::string(StepName(Step::kDecode)));
        EXPECT_EQ(result.message, kInvalid);
        EXPECT_NE(result.detail.find(c.refusedFor), std::string::npos) << result.detail;
        return;
    }
    ASSERT_EQ(result.failedAt, Step::kDone) << result.message << " (" << result.detail << ")";
    // Compared with the decoded clean file and not with the gradient it was made from: both then
    // carry the same JPEG loss, so the tolerance can be 0 and one changed pixel is enough to fail.
    imaging::Bitmap expected = DecodeOnly(clean);
    TestPicture same{expected.Width(), expected.Height(), {}};
    for (int y = 0; y < expected.Height(); ++y) {
        for (int x = 0; x < expected.Width(); ++x) same.pixels.push_back(PixelAt(expected, x, y));
    }
    EXPECT_TRUE(Matches(result.bitmap, same, 0));
}

Bytes StrayBytesBeforeEnd(Bytes jpeg) { return WithBytesBeforeEndMarker(std::move(jpeg), 64); }

// Between the last table and the frame header: libjpeg skips them with the same warning.
Bytes StrayBytesBeforeTheFrameHeader(Bytes jpeg)
{
    // Walks the segments, starting behind the two-byte start marker. A segment is a two-byte
    // marker and a big-endian length that counts itself but not the marker, hence the extra 2: a
    // length of 16 at offset 2 leads to offset 20.
    for (std::size_t at = 2; at + 4 <= jpeg.size(); at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3])) {
        // 0xC0 starts a baseline frame and 0xC2 a progressive one.
        if (jpeg[at + 1] == 0xC0 || jpeg[at + 1] == 0xC2) {
            // The bytes go in just before the marker. None of them is 0xFF, so a reader looking
            // for the next marker cannot take one of them for its beginning.
            jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), 10, std::uint8_t{0x55});
            return jpeg;
        }
    }
    throw std::runtime_error("no JPEG frame header");
}

Bytes WithoutEndMarker(Bytes jpeg)
{
    // Expects the file to end with the two-byte end marker and nothing behind it, as there is no
    // check of what is cut off.
    jpeg.erase(jpeg.end() - 2, jpeg.end());
    return jpeg;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JpegWarnings,
    testing::Values(JpegWarningCase{"StrayBytesBeforeTheEndMarker", EncodeJpeg, StrayBytesBeforeEnd},
                    JpegWarningCase{"ProgressiveStrayBytesBeforeTheEndMarker", EncodeProgressiveJpeg,
                                    StrayBytesBeforeEnd},
                    JpegWarningCase{"StrayBytesBeforeTheFrameHeader", EncodeJpeg, StrayBytesBeforeTheFrameHeader},
                    JpegWarningCase{"CutInsideTheScan", EncodeJpeg, CutInsideScan, "Premature end of JPEG file"},
                    JpegWarningCase{"ProgressiveCutInsideAScan", EncodeProgressiveJpeg, CutInsideScan,
                                    "Premature end of JPEG file"},
                    JpegWarningCase{"ProgressiveWithoutEndMarker", EncodeProgressiveJpeg, WithoutEndMarker,
                                    "Premature end of JPEG file"}),
    [](const testing::TestParamInfo<JpegWarningCase>& info) { return std::string(info.param.name); });

// --- TIFF orientation: the stored pixels, whatever the tag says, as JPEG ignores EXIF's. ---

class TiffOrientation : public testing::TestWithParam<int> {};

TEST_P(TiffOrientation, GivesTheStoredPixels)
{
    TestPicture picture = GradientPicture();

    imaging::Bitmap bitmap = DecodeOnly(EncodeTiff({picture}, {.orientation = GetParam()}));

    // The picture is 37 x 23, so an orientation that turns it on its side would already fail on
    // the size, and a mirrored one on the pixels.
    EXPECT_TRUE(Matches(bitmap, picture, 0));
}

// Range leaves out its upper bound, so this runs the orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(OneToEight, TiffOrientation, testing::Range(1, 9));

// --- Frames: GIF counts its images, TIFF its directories. ---

TEST(DecodeFrames, GifFramesAreTheScreenWithTheImageOnIt)
{
    const std::vector<Rgba> palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    // A 2 x 2 image placed at (1, 1) on the 4 x 3 screen. Its index 0 is transparent, so only two
    // of its pixels show.
    GifFrame small{1, 1, 2, 2, {0, 1, 1, 0}, /*transparentIndex=*/0};
    GifFrame full{0, 0, 4, 3, std::vector<std::uint8_t>(12, 2)};
    auto decoder = imaging::OpenPicture(EncodeGif(4, 3, palette, {small, full}));

    ASSERT_EQ(decoder->FrameCount(), 2);
    EXPECT_EQ(decoder->FrameWidth(1), 4);
    EXPECT_EQ(decoder->FrameHeight(1), 3);
    auto first = imaging::Bitmap::Create(4, 3);
    decoder->DecodeFrame(0, first);
    const Rgba kBlack{0, 0, 0, 255}, kRed{255, 0, 0, 255};
    EXPECT_TRUE(Matches(first,
                        Solid(4, 3,
                              [&](int x, int y) {
                                  // Indices {0, 1, 1, 0} read row by row put palette entry 1, red,
                                  // at the image's (1, 0) and (0, 1); moved by the offset (1, 1)
                                  // these are (2, 1) and (1, 2) on the screen.
                                  bool red = (x == 2 && y == 1) || (x == 1 && y == 2);
                                  return red ? kRed : kBlack;  // off the image and its transparent colour: black
                              }),
                        0));
    auto second = imaging::Bitmap::Create(4, 3);
    decoder->DecodeFrame(1, second);
    EXPECT_TRUE(Matches(second, Solid(4, 3, [](int, int) { return Rgba{0, 0, 255, 255}; }), 0));
    try {
        // Frames count from 0, so 2 is the first index past the end. The size getters have to
        // check the index too, not just DecodeFrame.
        decoder->FrameWidth(2);
        ADD_FAILURE() << "frame 2 of 2";
    } catch (const rtl::EInvalidGraphic& error) {
        EXPECT_EQ(error.Message(), "Invalid image frame index 2: there are 2 frames (0-1)");
    }
}

TEST(DecodeFrames, TiffDirectoriesAreFrames)
{
    // Its size and its colours both differ from the first page's, so a decoder that mixed up the
    // directories would be caught either way.
    TestPicture second = Solid(3, 5, [](int x, int y) {
        return Rgba{static_cast<std::uint8_t>(x * 80), static_cast<std::uint8_t>(y * 50), 7, 255};
    });
    auto decoder = imaging::OpenPicture(EncodeTiff({GradientPicture(), second}));

    ASSERT_EQ(decoder->FrameCount(), 2);
    EXPECT_EQ(decoder->FrameWidth(1), 3);
    EXPECT_EQ(decoder->FrameHeight(1), 5);
    auto bitmap = imaging::Bitmap::Create(3, 5);
    decoder->DecodeFrame(1, bitmap);
    EXPECT_TRUE(Matches(bitmap, second, 0));
}

// Only the first frame is drawn: a later one libtiff cannot read fails only when asked for.
TEST(DecodeFrames, TiffPageThatCannotBeReadFailsOnlyWhenAskedFor)
{
    TestPicture first = GradientPicture();
    auto decoder = imaging::OpenPicture(EncodeTiff({first, first}, {.laterPagesFloat = true}));

    // The unreadable page still counts: neither opening the file nor counting its directories may
    // fail because of it.
    ASSERT_EQ(decoder->FrameCount(), 2);
    auto bitmap = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
    decoder->DecodeFrame(0, bitmap);
    EXPECT_TRUE(Matches(bitmap, first, 0));
    try {
        decoder->FrameWidth(1);
        ADD_FAILURE() << "the float page has a width";
    } catch (const imaging::EInvalidStreamFormat& error) {
        EXPECT_EQ(error.Message(), kInvalid);
        EXPECT_NE(error.Detail().find("32-bit samples"), std::string::npos) << error.Detail();
    }
    // Asked for directly, the page is refused again, so DecodeFrame does not depend on someone
    // having asked for the width first.
    EXPECT_THROW(decoder->DecodeFrame(1, bitmap), imaging::EInvalidStreamFormat);
}

// A record names each picture's format and size from its header alone.
TEST(ReadPictureHeader, NamesTheFormatAndTheFirstFramesSize)
{
    const TestPicture picture = GradientPicture();  // 37 x 23
    const struct {
        Bytes bytes;
        const char* format;
    } cases[] = {
        {EncodeJpeg(picture), "JPEG"},
        {EncodePng(picture), "PNG"},
        {EncodeGif(picture), "GIF"},
        {EncodeBmp(picture, BmpLayout::kBgr24BottomUp), "BMP"},
        {EncodeTiff({picture}), "TIFF"},
        {EncodeTiff({picture}, {.bigTiff = true, .bigEndian = true}), "TIFF"},
        {EncodeLosslessWebp(picture), "WebP"},
    };
    for (const auto& c : cases) {
        imaging::PictureHeader header = imaging::ReadPictureHeader(c.bytes);
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.width, 37) << c.format;
        EXPECT_EQ(header.height, 23) << c.format;
    }
    EXPECT_THROW(imaging::ReadPictureHeader({'n', 'o', 'p', 'e'}), imaging::EInvalidStreamFormat);
}

// Every byte in order, a bounded piece at a time, for sizes around a piece's.
TEST(ReadInPieces, HandsEveryByteInOrderInBoundedPieces)
{
    // 65536 is the most one piece may hold: 65536 fits in one, 65537 needs a second for a single
    // byte, and 300001 needs at least five.
    for (std::size_t size : std::initializer_list<std::size_t>{0, 1, 65536, 65537, 300001}) {
        SCOPED_TRACE(size);
        Bytes bytes(size);
        // i * 7 alone repeats every 256 bytes, which would make all full pieces of 65536 bytes
        // alike and hide a swap or a repeat; adding i / 251 shifts the pattern from piece to
        // piece.
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        auto source = imaging::PictureBytes(bytes);
        Bytes read;
        std::size_t largestPiece = 0;
        std::uint64_t count = imaging::ReadInPieces(*source, [&](std::span<const std::uint8_t> piece) {
            read.insert(read.end(), piece.begin(), piece.end());
            largestPiece = std::max(largestPiece, piece.size());
        });
        EXPECT_EQ(count, size);
        EXPECT_EQ(read, bytes);
        EXPECT_LE(largestPiece, std::size_t{65536});
    }
}

// A file that shrinks while it is read comes short, and says why.
TEST(ReadInPieces, AFileShortenedMeanwhileComesShortAndSaysWhy)
{
    // The process number keeps test processes that run at the same time from cutting or removing
    // each other's file.
    auto file = std::filesystem::temp_directory_path() / ("picswap-pieces-" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary) << std::string(200000, 'x');
    auto source = imaging::OpenPictureFile(file.string());
    std::uint64_t count = imaging::ReadInPieces(*source, [&](std::span<const std::uint8_t>) {
        // The first call comes after at most 65536 bytes, so the new end at 100000 still lies
        // ahead and reading goes on up to it. Later calls set the same size again and change
        // nothing.
        std::filesystem::resize_file(file, 100000);
    });
    std::filesystem::remove(file);
    EXPECT_EQ(count, 100000u);
    EXPECT_NE(source->Problem().find("ended early"), std::string::npos) << source->Problem();
}

// A library opened on first use says which format it would have read and
// what the loader found wrong.
TEST(SharedLibrary, ThatCannotBeOpenedOrLacksAFunctionNamesTheFormatAndTheReason)
{
    using imaging::decoding::DecodingLibrary;
    // Returns a text in either case, so an action that raises nothing fails the comparison with
    // "nothing raised" in the report. Exceptions of other kinds are not caught and fail the test.
    auto message = [](const std::function<void()>& action) {
        try {
            action();
        } catch (const rtl::EInvalidGraphic& error) {
            return std::string(error.what());
        }
        return std::string("nothing raised");
    };
    EXPECT_EQ(message([] { DecodingLibrary("libpicswap-absent.so.1", "TIFF"); }),
              "Cannot read TIFF pictures: libpicswap-absent.so.1: cannot open shared object file: No such file or "
              "directory");

    const rtl::SharedLibrary libc = DecodingLibrary("libc.so.6", "test");
    // The pointer's type comes from the declaration in the C library's header, so the looked-up
    // function is called with its true signature.
    decltype(&gnu_get_libc_version) version = libc.Find("gnu_get_libc_version");
    EXPECT_STREQ(version(), gnu_get_libc_version());
    // The format given on opening stays with the returned library, so a function found missing
    // later is still reported under "test".
    std::string missing = message([&] { libc.Find("picswap_absent_function"); });
    EXPECT_TRUE(missing.starts_with("Cannot read test pictures: ") &&  // the loader names the library by its path
                missing.ends_with("libc.so.6: undefined symbol: picswap_absent_function"))
        << missing;
}

}  // namespace
