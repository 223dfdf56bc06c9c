// Pixel row conversions shared by the decoders.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/bitmap.h"

namespace imaging::decoding {

// Colour table entries already in BGRX order, so a lookup is one 4-byte copy.
// Entries a file does not define stay transparent black.
struct Palette {
    std::array<std::array<std::uint8_t, 4>, 256> entries{};
    void Set(int index, std::uint8_t red, std::uint8_t green, std::uint8_t blue, std::uint8_t alpha = 255)
    {
        entries[static_cast<std::size_t>(index)] = {blue, green, red, alpha};
    }
};

// RGBA as libraries deliver it -> BGRA, in place.
void SwapRedAndBlue(std::uint8_t* row, int width);

// One byte per pixel in `indices`, looked up in `palette`.
void ExpandIndexedRow(const std::uint8_t* indices, int width, const Palette& palette, std::uint8_t* out);

// For libraries that only write width * 4-byte rows back to back: moves the
// rows, written from the start of `pixels`, out to the bitmap's pitch.
void SpreadPackedRows(PixelView pixels);

}  // namespace imaging::decoding
