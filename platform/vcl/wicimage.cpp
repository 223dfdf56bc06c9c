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

void TWICImage::ReplacePicture(std::shared_ptr<imaging::IWICBitmap> picture)
{
    screenCopy_.reset();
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
    // Computed, and checked to fit on the display, before the old picture
    // goes: a source that fails leaves the slot as it was, and a picture too
    // large to draw fails here rather than in the middle of a timed run.
    auto picture = source ? factory_->CreateBitmapFromSource(*source) : nullptr;
    if (picture) ScreenPicture::CheckRoomFor(picture->Width(), picture->Height());
    ReplacePicture(std::move(picture));
}

ScreenPicture* TWICImage::ScreenCopy()
{
    if (!screenCopy_ && picture_) screenCopy_ = std::make_unique<ScreenPicture>(picture_->Pixels());
    return screenCopy_.get();
}

}  // namespace vcl
