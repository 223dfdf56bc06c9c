#include "vcl/wicimage.h"

#include "imaging/decode.h"
#include "vcl/internal.h"

namespace vcl {

namespace {
std::weak_ptr<imaging::IWICImagingFactory> sharedFactory;
}

std::shared_ptr<imaging::IWICImagingFactory> TWICImage::ImagingFactory() { return sharedFactory.lock(); }

TWICImage::TWICImage() : factory_(sharedFactory.lock())
{
    if (!factory_) {
        factory_ = std::make_shared<imaging::IWICImagingFactory>();
        sharedFactory = factory_;
    }
}

TWICImage::~TWICImage() = default;

void TWICImage::ReplacePicture(std::shared_ptr<imaging::IWICBitmap> picture, std::unique_ptr<ScreenPicture> storage)
{
    screenCopy_ = std::move(storage);
    picture_ = std::move(picture);
}

void TWICImage::LoadFromFile(const std::string& FileName)
{
    // Everything that can be found out before decoding fails with the old picture kept.
    auto decoder = imaging::OpenPicture(imaging::OpenPictureFile(FileName));
    if (decoder->FrameCount() < 1) imaging::ThrowFrameIndexError(0, decoder->FrameCount());
    auto pixels = imaging::Bitmap::Create(decoder->FrameWidth(0), decoder->FrameHeight(0));
    ReplacePicture(nullptr);
    decoder->DecodeFrame(0, pixels);
    ReplacePicture(std::make_shared<imaging::IWICBitmap>(std::move(pixels)));
}

void TWICImage::SetHandle(const std::shared_ptr<imaging::IWICBitmapSource>& source)
{
    // Computed, and given its storage on the display, before the old picture
    // goes: a source that fails leaves the slot as it was, and a picture too
    // large to draw fails here rather than in the middle of a timed run. The
    // old picture's storage, freed after, serves the next slot of this size.
    auto picture = source ? factory_->CreateBitmapFromSource(*source) : nullptr;
    auto storage = picture ? ScreenPicture::Reserve(picture->Pixels()) : nullptr;
    ReplacePicture(std::move(picture), std::move(storage));
}

ScreenPicture* TWICImage::ScreenCopy()
{
    if (!picture_) return nullptr;
    if (!screenCopy_) screenCopy_ = std::make_unique<ScreenPicture>(picture_->Pixels());
    if (!screenCopy_->UploadedThrough()) screenCopy_->Upload(picture_->Pixels());
    return screenCopy_.get();
}

std::string TWICImage::UploadPath() const
{
    auto path = screenCopy_ ? screenCopy_->UploadedThrough() : std::nullopt;
    return path ? UploadPathName(*path) : "";
}

}  // namespace vcl
