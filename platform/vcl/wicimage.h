// A picture slot: holds at most one picture in memory, loads it from a
// file, trades it as an imaging bitmap and draws it onto a canvas.
#pragma once

#include <memory>
#include <string>

#include "imaging/wic.h"
#include "vcl/classes.h"

namespace vcl {

class ScreenPicture;

class TWICImage : public TObject {
public:
    TWICImage();
    ~TWICImage() override;
    TWICImage(const TWICImage&) = delete;
    TWICImage& operator=(const TWICImage&) = delete;

    // Replaces the picture with the first frame of the file, chosen by the
    // file's content. Errors from opening, recognising or reading the header
    // leave the current picture; an error while decoding the pixels leaves
    // the slot empty.
    void LoadFromFile(const std::string& FileName);

    // The picture as an imaging bitmap; nullptr while empty.
    std::shared_ptr<imaging::IWICBitmap> Handle() const { return picture_; }
    // Makes a new memory bitmap from `source` at once; the source is not kept.
    void SetHandle(const std::shared_ptr<imaging::IWICBitmapSource>& source);

    int Width() const { return picture_ ? picture_->Width() : 0; }
    int Height() const { return picture_ ? picture_->Height() : 0; }
    bool Empty() const { return !picture_; }

    // The factory every slot shares: made by the first slot, kept while any
    // slot lives, nullptr when there is none.
    static std::shared_ptr<imaging::IWICImagingFactory> ImagingFactory();

    // The server-side copy used for drawing; its pixels are sent at the first use.
    ScreenPicture* ScreenCopy();
    // How the pixels reached the display for that copy: "shared memory",
    // "plain" or "converted"; empty while there is no copy.
    std::string UploadPath() const;

private:
    void ReplacePicture(std::shared_ptr<imaging::IWICBitmap> picture, std::unique_ptr<ScreenPicture> storage = nullptr);

    std::shared_ptr<imaging::IWICImagingFactory> factory_;
    std::shared_ptr<imaging::IWICBitmap> picture_;
    std::unique_ptr<ScreenPicture> screenCopy_;
};

}  // namespace vcl
