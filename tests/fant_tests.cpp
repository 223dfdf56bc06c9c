/*
 * Checks imaging::FantResample against ReferenceResample over many pairs of sizes, against small
 * pictures with pixels worked out by hand, and on views it has to refuse with an exception. The
 * size and exact tests place source and target in Framed canvases, fill the source, resample once
 * and compare bytes. The refusal tests build bare views by hand, some claiming far more pixels
 * than their memory holds, so those have to be turned down before a pixel is read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "imaging/bitmap.h"
#include "imaging/fant.h"
#include "fant_reference.h"
#include "rtl/sysutils.h"

namespace {

using imaging::Bitmap;
using imaging::ConstPixelView;
using imaging::PixelView;
using Pixel = std::array<std::uint8_t, 4>;
using fant_reference::ReferenceResample;

// A picture inside a larger canvas whose one-pixel frame must stay untouched,
// so the views have a pitch wider than their rows and an unaligned start.
class Framed {
public:
    static constexpr std::uint8_t kFrame = 0xA5;

    // Fills the picture's own area with kFrame as well, so a target pixel the resampler skips
    // keeps that value and shows up in the comparison.
    Framed(int width, int height) : canvas_(Bitmap::Create(width + 2, height + 2)), width_(width), height_(height)
    {
        for (int y = 0; y < canvas_.Height(); ++y) std::fill_n(canvas_.Row(y), canvas_.Width() * 4, kFrame);
    }
    // Row(1) + 4 skips the top frame row and the left frame pixel of four bytes. The view points
    // into canvas_, so it must not outlive this object.
    PixelView View() { return {canvas_.Row(1) + 4, canvas_.Pitch(), width_, height_}; }
    ConstPixelView View() const { return {canvas_.Row(1) + 4, canvas_.Pitch(), width_, height_}; }
    // The picture occupies columns 1 to width_ and rows 1 to height_ of the canvas; each pixel
    // outside that must still have all four bytes equal to kFrame.
    bool FrameIntact() const
    {
        for (int y = 0; y < canvas_.Height(); ++y) {
            for (int x = 0; x < canvas_.Width(); ++x) {
                bool inside = y >= 1 && y <= height_ && x >= 1 && x <= width_;
                if (!inside && !std::all_of(canvas_.Row(y) + 4 * x, canvas_.Row(y) + 4 * x + 4,
                                            [](std::uint8_t b) { return b == kFrame; }))
                    return false;
            }
        }
        return true;
    }

private:
    Bitmap canvas_;
    int width_, height_;
};

enum class Content { Noise, Gradient };

// Noise covers every level in every channel, the 4th byte included; the
// gradient adds mild noise to smooth ramps that differ per channel.
Framed MakePicture(int width, int height, Content content)
{
    Framed picture(width, height);
    // Seeded from the size alone, so a failing case draws the same picture again when it is rerun.
    std::mt19937 random(width * 31 + height);
    std::uniform_int_distribution<int> level(0, 255), jitter(-8, 8);
    PixelView view = picture.View();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The ramps across and down are weighted c + 1 and 4 - c, which sum to 5, so
                // dividing by 5 keeps the result within a level's range. With ramps at 100 and
                // 200, channel 0 gives (100 + 800) / 5 = 180 and channel 3 gives (400 + 200) / 5 =
                // 120. Only the jitter can leave 0 to 255, hence the clamp.
                int value = content == Content::Noise
                                ? level(random)
                                : (x * 255 / width * (c + 1) + y * 255 / height * (4 - c)) / 5 + jitter(random);
                view.Row(y)[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(value, 0, 255));
            }
        }
    }
    return picture;
}

struct SizeCase {
    int sourceWidth, sourceHeight, targetWidth, targetHeight;
    Content content;
    int tolerance;  // levels from the reference
};

// Serves as the test's name suffix, where googletest takes only letters, digits and underscores
// and wants no duplicates. The content is not part of it, so two cases with the same four sizes
// would clash.
std::string SizeName(const SizeCase& c)
{
    return std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight) + "_to_" +
           std::to_string(c.targetWidth) + "x" + std::to_string(c.targetHeight);
}

// googletest finds this by argument-dependent lookup and prints the sizes for a failing case
// instead of the struct's raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << SizeName(c); }

class FantMatchesReference : public ::testing::TestWithParam<SizeCase> {};

TEST_P(FantMatchesReference, WithinToleranceEverywhere)
{
    const SizeCase& c = GetParam();
    Framed source = MakePicture(c.sourceWidth, c.sourceHeight, c.content);
    Framed target(c.targetWidth, c.targetHeight);
    imaging::FantResample(source.View(), target.View());
    Bitmap expected = ReferenceResample(source.View(), c.targetWidth, c.targetHeight);

    // Only the largest difference is kept and checked once; an assertion per byte could flood the
    // log with millions of failures.
    int worst = 0;
    for (int y = 0; y < c.targetHeight; ++y) {
        for (int b = 0; b < c.targetWidth * 4; ++b) {
            worst = std::max(worst, std::abs(target.View().Row(y)[b] - expected.Row(y)[b]));
        }
    }
    EXPECT_LE(worst, c.tolerance);
    EXPECT_TRUE(target.FrameIntact());
}

// Each axis shrinks or enlarges on its own, so the cases mix both. A tolerance of 0 is kept for
// sizes where each target pixel equals one source pixel and no rounding can differ; elsewhere one
// level is allowed.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FantMatchesReference,
    ::testing::Values(SizeCase{1920, 1280, 1178, 657, Content::Noise, 1},
                      SizeCase{1920, 1280, 640, 400, Content::Gradient, 1},
                      SizeCase{1920, 1280, 2560, 1440, Content::Gradient, 1},
                      SizeCase{1920, 1280, 1920, 1280, Content::Noise, 0},   // identity
                      SizeCase{1, 1, 7, 5, Content::Noise, 0},               // every tap is the one pixel
                      SizeCase{1920, 1280, 1, 1, Content::Noise, 1},
                      SizeCase{97, 61, 1, 1, Content::Gradient, 1},
                      SizeCase{1920, 1280, 1920, 657, Content::Noise, 1},    // vertical only
                      SizeCase{1920, 1280, 1178, 1280, Content::Noise, 1},   // horizontal only
                      SizeCase{97, 61, 31, 89, Content::Noise, 1},           // shrink across, enlarge down
                      SizeCase{61, 97, 89, 31, Content::Gradient, 1},        // and the other way round
                      SizeCase{5003, 3, 2, 7, Content::Noise, 1},            // thousands of taps per pixel
                      SizeCase{3, 4999, 5, 2, Content::Noise, 1},
                      SizeCase{13, 7, 5, 3, Content::Noise, 1}),             // rows shorter than a chunk
    [](const auto& info) { return SizeName(info.param); });

// Pixels are listed row by row. Only the expected pixels listed are compared, so a case must list
// all of them, and its name has to be a valid test name suffix.
struct ExactCase {
    const char* name;
    int sourceWidth, sourceHeight;
    std::vector<Pixel> source;
    int targetWidth, targetHeight;
    std::vector<Pixel> expected;
};

void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

// Pixel i of a picture, counted row by row.
template <class View>
auto PixelAt(View view, std::size_t i)
{
    // In a picture 4 wide, pixel 5 is row 1, column 1, so byte 4 of that row.
    return view.Row(static_cast<int>(i / view.width)) + i % view.width * 4;
}

class FantExact : public ::testing::TestWithParam<ExactCase> {};

// No tolerance here, so rounding counts. In shrink_across, channel 1 of pixel 0 is 10 * 3/4 + 20 *
// 1/4 = 12.5, stored as 13. In the 2x2 case, channel 2 averages to 1.5 and 3.5 across, and the
// second row is 1.5 * 3/4 + 3.5 * 1/4 = 2; rounding those averages first would give 2.5 and so 3.
TEST_P(FantExact, GivesHandComputedPixels)
{
    const ExactCase& c = GetParam();
    Framed source(c.sourceWidth, c.sourceHeight);
    for (std::size_t i = 0; i < c.source.size(); ++i) std::copy_n(c.source[i].data(), 4, PixelAt(source.View(), i));
    Framed target(c.targetWidth, c.targetHeight);
    imaging::FantResample(source.View(), target.View());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
        const std::uint8_t* got = PixelAt(target.View(), i);
        EXPECT_EQ(Pixel({got[0], got[1], got[2], got[3]}), c.expected[i]) << "pixel " << i;
    }
}

// 4 -> 3: weights 3/4 1/4, 1/2 1/2, 1/4 3/4; halves round up.
// 2 -> 4: centres at -0.25, 0.25, 0.75, 1.25, the outer ones clamped.
// 2x2 -> 1x4: columns averaged, rows interpolated as above.
INSTANTIATE_TEST_SUITE_P(
    Small, FantExact,
    ::testing::Values(
        ExactCase{"shrink_across", 4, 1, {{0, 10, 255, 40}, {100, 20, 255, 80}, {200, 30, 0, 120}, {40, 40, 0, 160}},
                  3, 1, {{25, 13, 255, 50}, {150, 25, 128, 100}, {80, 38, 0, 150}}},
        ExactCase{"shrink_down", 1, 4, {{0, 10, 255, 40}, {100, 20, 255, 80}, {200, 30, 0, 120}, {40, 40, 0, 160}},
                  1, 3, {{25, 13, 255, 50}, {150, 25, 128, 100}, {80, 38, 0, 150}}},
        ExactCase{"enlarge_across", 2, 1, {{0, 0, 0, 0}, {200, 100, 40, 255}},
                  4, 1, {{0, 0, 0, 0}, {50, 25, 10, 64}, {150, 75, 30, 191}, {200, 100, 40, 255}}},
        ExactCase{"shrink_across_enlarge_down", 2, 2,
                  {{10, 0, 1, 255}, {30, 0, 2, 255}, {200, 255, 3, 0}, {255, 255, 4, 0}},
                  1, 4, {{20, 0, 2, 255}, {72, 64, 2, 191}, {176, 191, 3, 64}, {228, 255, 4, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each bad view is tried once as source and once as target, with a good view on the other side. A
// pitch of 12 is less than the 16 bytes that four pixels take, so rows would run into each other.
// The last view has a pitch that fits its width exactly and fails on its total of 2^31 bytes
// alone.
TEST(FantResample, RejectsUnusableViewsNamingTheProblem)
{
    Bitmap picture = Bitmap::Create(4, 4);
    PixelView good = picture.View();
    const struct {
        PixelView view;
        const char* problem;
    } cases[] = {{{good.data, good.pitch, 0, 4}, "empty"},
                 {{good.data, good.pitch, 4, 0}, "empty"},
                 {{good.data, good.pitch, -1, 4}, "empty"},
                 {{nullptr, good.pitch, 4, 4}, "empty"},
                 {{good.data, 12, 4, 4}, "overlap"},
                 {{good.data, std::size_t{1} << 20, 1 << 18, 1 << 11}, "too large"}};  // never read
    for (const auto& c : cases) {
        for (bool asSource : {true, false}) {
            try {
                imaging::FantResample(asSource ? c.view : good, asSource ? good : c.view);
                ADD_FAILURE() << "accepted " << c.view.width << " x " << c.view.height;
            } catch (const rtl::EInvalidGraphic& e) {
                EXPECT_NE(e.Message().find(c.problem), std::string::npos) << e.Message();
            }
        }
    }
}

TEST(FantResample, RefusesShapesWhoseWorkingMemoryWouldPassTheLimit)
{
    Bitmap target = Bitmap::Create(37, 23);
    // Views of nothing, never read: the limit is checked first.
    const PixelView refused[] = {
        {target.Row(0), std::size_t{1} << 26, 1 << 24, 1},  // a band column per source column: 512 MiB
        {target.Row(0), 4, 1, 1 << 25},                      // a row pointer and a weight per source row
    };
    for (const PixelView& source : refused) {
        try {
            imaging::FantResample(source, target.View());
            ADD_FAILURE() << "accepted " << source.width << " x " << source.height;
        } catch (const rtl::EOutOfResources& e) {
            std::string start = "Cannot rescale a " + std::to_string(source.width) + " x " +
                                std::to_string(source.height) + " picture to 37 x 23: that takes ";
            // rfind from position 0 can match only at the start, so this tests a prefix and leaves
            // the amount of memory named after it open.
            EXPECT_EQ(e.Message().rfind(start, 0), 0u) << e.Message();
        }
    }
    // The counterpart to the refusals: a very wide source that must still be accepted. With each
    // source byte at 200 and weights that sum to 1, the result must be 200 too. The byte checked
    // belongs to the last pixel of the last row, so the resampling has to have reached the end.
    Bitmap wide = Bitmap::Create(1 << 20, 2);  // 32 MiB of band: well within
    std::fill(wide.Row(0), wide.Row(0) + wide.Pitch() * 2, std::uint8_t{200});
    imaging::FantResample(wide.View(), target.View());
    EXPECT_EQ(target.Row(22)[36 * 4], 200);
}

}  // namespace
