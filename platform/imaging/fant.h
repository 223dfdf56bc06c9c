// Fant resampling: area averaging when shrinking, linear interpolation when
// enlarging, each axis on its own.
#pragma once

#include "imaging/bitmap.h"

namespace imaging {

// Resamples all of `source` into all of `target` (both BGRX, any sizes from
// 1 x 1 up). The aspect ratio is not kept. Raises rtl::EInvalidGraphic when
// either view is empty.
void FantResample(ConstPixelView source, PixelView target);

}  // namespace imaging
