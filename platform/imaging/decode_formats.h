// What the per-format decoders share, and how decode.cpp reaches them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "rtl/shared_library.h"

namespace imaging::decoding {

[[noreturn]] void ThrowInvalidStream(const std::string& detail);

// A format's library, opened on first use; a refusal raises EInvalidGraphic
// "Cannot read <format> pictures: <loader's reason>".
rtl::SharedLibrary DecodingLibrary(const char* soname, const std::string& format);

// A header that declares no pixels is as unreadable as a broken one.
void RequirePositiveSize(std::int64_t width, std::int64_t height, const char* format);

void CheckFrameIndex(int index, int frameCount);

// The caller creates the bitmap from FrameWidth/FrameHeight; a different size
// is a mistake in the caller, not in the picture.
void CheckTargetSize(const Bitmap& target, int width, int height);

// Formats that hold exactly one picture.
class SingleFrameDecoder : public PictureDecoder {
public:
    SingleFrameDecoder(int width, int height) : width_(width), height_(height) {}
    int FrameCount() const final { return 1; }
    int FrameWidth(int index) const final;
    int FrameHeight(int index) const final;
    void DecodeFrame(int index, Bitmap& target) final;

protected:
    int Width() const { return width_; }
    int Height() const { return height_; }
    // `target` has been checked to be Width() x Height().
    virtual void DecodePixels(Bitmap& target) = 0;

private:
    int width_;
    int height_;
};

// Each reads the header from the source, whose magic bytes have been checked
// already, and keeps the source for decoding.
using Source = std::unique_ptr<PictureSource>;
std::unique_ptr<PictureDecoder> OpenJpeg(Source source);
std::unique_ptr<PictureDecoder> OpenPng(Source source);
std::unique_ptr<PictureDecoder> OpenGif(Source source);
std::unique_ptr<PictureDecoder> OpenBmp(Source source);
std::unique_ptr<PictureDecoder> OpenTiff(Source source);
std::unique_ptr<PictureDecoder> OpenWebp(Source source);

}  // namespace imaging::decoding
