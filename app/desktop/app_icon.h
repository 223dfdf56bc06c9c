// The program's icon, drawn by code at any size, so the sources carry no
// image files and every size is sharp rather than scaled. The build draws it
// (make_icons) into the installed PNGs and into the program itself, which
// then starts without computing it.
#pragma once

#include <cstdint>
#include <vector>

namespace app {

// A square picture, rows top to bottom, one 0xAARRGGBB pixel each
// (alpha not premultiplied).
struct IconImage {
    int size = 0;
    std::vector<std::uint32_t> argb;
};

// The sizes AppIconSet() draws, smallest first; the install rules in
// app/desktop/CMakeLists.txt list the same ones.
inline constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 256};

// Largest size DrawAppIcon() accepts, to keep a typo from allocating gigabytes.
inline constexpr int kMaxAppIconSize = 1024;

// Three overlapping photo cards, the front one a small landscape, with an
// arrow carrying the front card to the back. Small sizes drop details.
// Throws std::invalid_argument when size is not in 1..kMaxAppIconSize.
IconImage DrawAppIcon(int size);

// DrawAppIcon() for each of kAppIconSizes.
std::vector<IconImage> DrawAppIconSet();

// The same set as drawn at build time, from the program's own data
// (library app_icon; the drawing code is in app_icon_drawing).
std::vector<IconImage> AppIconSet();

// R, G, B, A bytes per pixel, the layout PNG writers and FLTK's
// Fl_RGB_Image (depth 4) take.
std::vector<std::uint8_t> ToRgbaBytes(const IconImage& image);

}  // namespace app
