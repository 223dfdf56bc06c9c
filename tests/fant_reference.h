// Fant resampling straight from its definition, in double precision: the
// independent answer our resampler is checked against.
#pragma once

#include "imaging/bitmap.h"

namespace fant_reference {

// Per axis, area overlap when shrinking and linear interpolation at the
// centre when enlarging; each level rounded to the nearest.
imaging::Bitmap ReferenceResample(imaging::ConstPixelView source, int width, int height);

}  // namespace fant_reference
