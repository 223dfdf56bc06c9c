// The imaging component behind picture slots: bitmap sources, memory
// bitmaps, the Fant scaler and the factory that makes them. Objects are
// shared and live as long as anyone holds them.
#pragma once

#include <memory>
#include <string>

#include "imaging/bitmap.h"

namespace imaging {

// Anything that can deliver a picture's pixels as BGRX.
class IWICBitmapSource {
public:
    virtual ~IWICBitmapSource() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    // Writes all Width() x Height() pixels into `target`, which has that size.
    // Raises an rtl::Exception when the source cannot produce them.
    virtual void CopyPixels(PixelView target) const = 0;
};

// A picture held in memory.
class IWICBitmap final : public IWICBitmapSource {
public:
    explicit IWICBitmap(Bitmap pixels) : pixels_(std::move(pixels)) {}
    int Width() const override { return pixels_.Width(); }
    int Height() const override { return pixels_.Height(); }
    void CopyPixels(PixelView target) const override;
    const Bitmap& Pixels() const { return pixels_; }

private:
    Bitmap pixels_;
};

enum WICBitmapInterpolationMode { WICBitmapInterpolationModeFant = 3 };

// Yields its source resampled to exactly the size given to Initialize; the
// pixels are computed when someone copies them.
class IWICBitmapScaler final : public IWICBitmapSource {
public:
    // False when the source is missing or the size is not a picture size;
    // until a successful call, asking for the size or pixels raises the reason.
    bool Initialize(std::shared_ptr<const IWICBitmapSource> source, int width, int height,
                    WICBitmapInterpolationMode mode);
    int Width() const override;
    int Height() const override;
    void CopyPixels(PixelView target) const override;

private:
    std::shared_ptr<const IWICBitmapSource> source_;
    int width_ = 0;
    int height_ = 0;
    std::string failure_ = "The picture scaler was not initialized";
};

class IWICImagingFactory {
public:
    std::shared_ptr<IWICBitmapScaler> CreateBitmapScaler() const;
    // A new memory bitmap with all of the source's pixels, computed now.
    std::shared_ptr<IWICBitmap> CreateBitmapFromSource(const IWICBitmapSource& source) const;
};

}  // namespace imaging
