// Picture decoding, the format chosen by the bytes' content.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/bitmap.h"

namespace imaging {

class PictureDecoder {
public:
    virtual ~PictureDecoder() = default;
    virtual int FrameCount() const = 0;
    virtual int FrameWidth(int index) const = 0;
    virtual int FrameHeight(int index) const = 0;
    // Decodes every pixel of the frame into `target`, which has the frame's
    // size. Raises rtl::EInvalidGraphic "Invalid stream format" when the
    // pixel data is corrupt or truncated.
    virtual void DecodeFrame(int index, Bitmap& target) = 0;
};

// Recognises the format (JPEG, PNG, GIF, BMP, TIFF, WebP) by its magic bytes
// and reads the header. Raises rtl::EInvalidGraphic "Invalid stream format"
// when the bytes are no picture we know or the header cannot be read.
std::unique_ptr<PictureDecoder> OpenPicture(std::vector<std::uint8_t> bytes);

// Reads a whole file into memory; the file is closed again before this
// returns. Raises rtl::EFOpenError "Cannot open file "<path>". <reason>".
std::vector<std::uint8_t> ReadPictureFile(const std::string& path);

// The error for asking a decoder for a frame it does not have.
[[noreturn]] void ThrowFrameIndexError(int index, int frameCount);

}  // namespace imaging
