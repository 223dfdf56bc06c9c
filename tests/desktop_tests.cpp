/*
 * Checks the application icon as 32-bit ARGB pixels: the set the program carries must have fixed
 * sizes in ascending order, look like a real picture at each size, and equal a fresh drawing pixel
 * for pixel. A change to the drawing code alone therefore fails here until the carried set matches
 * it again.
 */
#include "app_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::uint32_t Alpha(std::uint32_t argb) { return argb >> 24; }

TEST(AppIcon, SetHasTheSixInstalledSizes) {
    const std::vector<app::IconImage> set = app::AppIconSet();
    std::vector<int> sizes;
    for (const app::IconImage& icon : set) {
        sizes.push_back(icon.size);
        EXPECT_EQ(icon.argb.size(), static_cast<std::size_t>(icon.size) * icon.size);
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(AppIcon, EachSizeHasOpaqueAndTransparentPixelsAndSeveralColours) {
    for (const app::IconImage& icon : app::AppIconSet()) {
        SCOPED_TRACE(icon.size);
        const auto& px = icon.argb;
        EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](std::uint32_t p) { return Alpha(p) == 0xFF; }));
        EXPECT_TRUE(std::any_of(px.begin(), px.end(), [](std::uint32_t p) { return Alpha(p) == 0; }));
        // Only fully opaque pixels count, so half-transparent edge shades cannot make up the three
        // colours.
        std::set<std::uint32_t> opaqueColours;
        for (std::uint32_t p : px) {
            if (Alpha(p) == 0xFF) opaqueColours.insert(p);
        }
        EXPECT_GE(opaqueColours.size(), 3u);
    }
}

TEST(AppIcon, ProgramCarriesTheSetAsDrawn) {
    const std::vector<app::IconImage> drawn = app::DrawAppIconSet();
    const std::vector<app::IconImage> carried = app::AppIconSet();
    // Stops the test on unequal counts, since the loop indexes both sets by the drawn one's
    // length.
    ASSERT_EQ(carried.size(), drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(carried[i].size, drawn[i].size);
        EXPECT_TRUE(carried[i].argb == drawn[i].argb) << "size " << drawn[i].size;
    }
}

TEST(AppIcon, RefusesSizesOutOfRange) {
    EXPECT_THROW(app::DrawAppIcon(0), std::invalid_argument);
    EXPECT_THROW(app::DrawAppIcon(app::kMaxAppIconSize + 1), std::invalid_argument);
}

TEST(AppIcon, RgbaBytesPutAlphaLast) {
    // Alpha 0x80 leads the packed value but comes fourth in the bytes, after 0x11, 0x22, 0x33.
    const app::IconImage icon{1, {0x80112233}};
    EXPECT_EQ(app::ToRgbaBytes(icon), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x80}));
}

}  // namespace
