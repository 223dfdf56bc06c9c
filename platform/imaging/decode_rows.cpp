/*
 * Converts four-byte pixels inside the caller's own buffers and allocates nothing, so each row
 * passed in must hold at least width * 4 bytes.
 */
#include "imaging/decode_rows.h"

#include <cstring>
#include <utility>

namespace imaging::decoding {

void SwapRedAndBlue(std::uint8_t* row, int width)
{
    for (int x = 0; x < width; ++x, row += 4) std::swap(row[0], row[2]);
}

void FlattenOverBlack(std::uint8_t* row, int width, AlphaKind kind)
{
    for (int x = 0; x < width; ++x, row += 4) {
        unsigned alpha = row[3];
        if (kind == AlphaKind::kStraight && alpha != 255) {
            // Adding 127 makes the integer division round to nearest: colour 100 at alpha 129
            // gives 13027 / 255 = 51, where 12900 / 255 would give 50.
            for (int channel = 0; channel < 3; ++channel)
                row[channel] = static_cast<std::uint8_t>((row[channel] * alpha + 127) / 255);
        }
        row[3] = 255;
    }
}

void ExpandIndexedRow(const std::uint8_t* indices, int width, const Palette& palette, std::uint8_t* out)
{
    for (int x = 0; x < width; ++x, out += 4) std::memcpy(out, palette.entries[indices[x]].data(), 4);
}

void SpreadPackedRows(PixelView pixels)
{
    std::size_t packedRowBytes = static_cast<std::size_t>(pixels.width) * 4;
    if (packedRowBytes == pixels.pitch) return;
    // Last row first: a row only ever moves up in memory, past every row still waiting to move.
    for (int y = pixels.height - 1; y > 0; --y) {
        // Source and destination can overlap, hence memmove: with width 3 and pitch 16, row 1 goes
        // from bytes 12-23 to 16-27.
        std::memmove(pixels.Row(y), pixels.data + static_cast<std::size_t>(y) * packedRowBytes, packedRowBytes);
    }
}

}  // namespace imaging::decoding
