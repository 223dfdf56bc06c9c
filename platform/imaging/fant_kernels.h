// The two passes of the Fant resampler over a band of target rows. Each pass
// is compiled for several instruction sets and picked at load time.
#pragma once

#include <cstdint>

#include "imaging/fant_taps.h"

namespace imaging::fant {

// Target rows resampled together: the horizontal pass then weighs all of
// them with the same few vector operations per tap, reading each weight once.
inline constexpr int kBandRows = 4;

// A band column holds one source column of the band after the vertical pass
// as 16-bit values with intermediate fraction bits, two per 32-bit word:
// B | G << 16 of rows 0..3, then R | X << 16 of rows 0..3.
inline constexpr int kBandColumnWords = 2 * kBandRows;

// Band columns are written in groups of this many; the band must hold the
// source width rounded up to it.
inline constexpr int kBandGroup = 8;

// The source rows and weights one target row of the band reads.
struct RowTaps {
    const std::uint8_t* const* rows;
    const std::uint32_t* weights;
    int count;
};

// Band column x (x < width) at band + x * kBandColumnWords: the sum of weight
// * source byte per row and channel, shifted right by `shift` with rounding.
void ResampleBandVertically(const RowTaps (&taps)[kBandRows], int width, int shift, std::uint32_t* band);

// out[r][4*i + c] for every target column i: the band weighed by the axis's
// taps, shifted right by `shift` with rounding.
void ResampleBandHorizontally(const std::uint32_t* band, const AxisTaps& axis, int shift,
                              std::uint8_t* const (&out)[kBandRows]);

}  // namespace imaging::fant
