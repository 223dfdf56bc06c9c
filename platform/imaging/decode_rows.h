// Pixel row conversions shared by the decoders.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/bitmap.h"

namespace imaging::decoding {

// Colour table entries already in BGRX order, so a lookup is one 4-byte copy.
// Entries a file does not define stay black.
struct Palette {
    Palette() { entries.fill({0, 0, 0, 255}); }
    void Set(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        entries[static_cast<std::size_t>(index)] = {blue, green, red, 255};
    }
    std::array<std::array<std::uint8_t, 4>, 256> entries;
};

// RGBA as libraries deliver it -> BGRA, in place.
void SwapRedAndBlue(std::uint8_t* row, int width);

// What a BGRA row's fourth byte means for its colours.
enum class AlphaKind {
    kStraight,       // colours as they are, to be weighted by alpha
    kPremultiplied,  // colours already weighted by alpha
};

// Transparency is settled while decoding, so that scaling and drawing only
// ever see opaque pixels: each pixel becomes what it shows over black, its
// colour times alpha / 255 rounded to nearest, and its fourth byte 255. Black
// needs nothing from the window, and it is what premultiplied colours already
// are, so every format gives the same pixels.
void FlattenOverBlack(std::uint8_t* row, int width, AlphaKind kind);

// One byte per pixel in `indices`, looked up in `palette`.
void ExpandIndexedRow(const std::uint8_t* indices, int width, const Palette& palette, std::uint8_t* out);

// For libraries that only write width * 4-byte rows back to back: moves the
// rows, written from the start of `pixels`, out to the bitmap's pitch.
void SpreadPackedRows(PixelView pixels);

}  // namespace imaging::decoding
