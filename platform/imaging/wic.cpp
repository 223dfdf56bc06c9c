/*
 * Serves pictures as BGRX pixels, from memory or rescaled. A scaler's Initialize only checks and
 * keeps its arguments; the resampling runs again on each CopyPixels, so CreateBitmapFromSource is
 * the way to compute a scaled picture once and keep it.
 */
#include "imaging/wic.h"

#include <cstring>

#include "imaging/fant.h"
#include "rtl/sysutils.h"

namespace imaging {

void IWICBitmap::CopyPixels(PixelView target) const
{
    std::size_t rowBytes = static_cast<std::size_t>(Width()) * Bitmap::kBytesPerPixel;
    for (int y = 0; y < Height(); ++y) std::memcpy(target.Row(y), pixels_.Row(y), rowBytes);
}

bool IWICBitmapScaler::Initialize(std::shared_ptr<const IWICBitmapSource> source, int width, int height,
                                  WICBitmapInterpolationMode mode)
{
    // The old source goes before any check, so a failed second call leaves the getters raising the
    // new reason instead of serving the earlier picture.
    source_.reset();
    width_ = height_ = 0;
    if (!source) {
        failure_ = "There is no picture to rescale";
    } else if (mode != WICBitmapInterpolationModeFant) {
        failure_ = "The interpolation mode is not supported";
    } else {
        try {
            CheckPictureSize(width, height);
        } catch (const rtl::Exception&) {
            failure_ = "Cannot rescale to " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
            return false;
        }
        source_ = std::move(source);
        width_ = width;
        height_ = height;
        failure_.clear();
        return true;
    }
    return false;
}

int IWICBitmapScaler::Width() const
{
    if (!source_) throw rtl::EInvalidGraphic(failure_);
    return width_;
}

int IWICBitmapScaler::Height() const
{
    if (!source_) throw rtl::EInvalidGraphic(failure_);
    return height_;
}

void IWICBitmapScaler::CopyPixels(PixelView target) const
{
    // A null source_ is the one sign that Initialize has not succeeded; failure_ then holds the
    // reason.
    if (!source_) throw rtl::EInvalidGraphic(failure_);
    // Memory bitmaps are read in place; any other source is materialised first.
    if (auto memory = dynamic_cast<const IWICBitmap*>(source_.get())) {
        FantResample(memory->Pixels().View(), target);
        return;
    }
    // When the source is itself a scaler, this copy runs its resampling first, so chained scalers
    // work one after the other, each with a full intermediate picture.
    Bitmap copy = Bitmap::Create(source_->Width(), source_->Height());
    source_->CopyPixels(copy.View());
    FantResample(copy.View(), target);
}

std::shared_ptr<IWICBitmapScaler> IWICImagingFactory::CreateBitmapScaler() const
{
    return std::make_shared<IWICBitmapScaler>();
}

std::shared_ptr<IWICBitmap> IWICImagingFactory::CreateBitmapFromSource(const IWICBitmapSource& source) const
{
    Bitmap pixels = Bitmap::Create(source.Width(), source.Height());
    source.CopyPixels(pixels.View());
    return std::make_shared<IWICBitmap>(std::move(pixels));
}

}  // namespace imaging
