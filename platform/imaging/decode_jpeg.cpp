// JPEG through TurboJPEG, decoded straight into the bitmap.
#include <turbojpeg.h>

#include "imaging/decode_formats.h"

namespace imaging::decoding {
namespace {

struct TurboJpegDestroyer {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDestroyer>;

TurboJpegHandle NewDecompressor()
{
    TurboJpegHandle handle(tjInitDecompress());
    if (!handle) throw rtl::EOutOfResources(std::string("Cannot start a JPEG decoder: ") + tjGetErrorStr2(nullptr));
    return handle;
}

// A warning means the data is damaged (typically "Premature end of JPEG
// file"); finishing anyway would show a grey remainder as if it were the picture.
// The scan limit keeps a crafted progressive file from taking minutes.
constexpr int kDecodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS;

// libjpeg-turbo hands CMYK over as Adobe applications store it, inverted:
// 255 means no ink. So each colour is its inverted ink times inverted black.
void InvertedCmykToBgrx(std::uint8_t* pixel, int width)
{
    for (int x = 0; x < width; ++x, pixel += 4) {
        unsigned cyan = pixel[0], magenta = pixel[1], yellow = pixel[2], black = pixel[3];
        pixel[0] = static_cast<std::uint8_t>((yellow * black + 127) / 255);
        pixel[1] = static_cast<std::uint8_t>((magenta * black + 127) / 255);
        pixel[2] = static_cast<std::uint8_t>((cyan * black + 127) / 255);
        pixel[3] = 255;
    }
}

class JpegDecoder final : public SingleFrameDecoder {
public:
    JpegDecoder(std::vector<std::uint8_t> bytes, TurboJpegHandle handle, int width, int height, bool cmyk)
        : SingleFrameDecoder(width, height), bytes_(std::move(bytes)), handle_(std::move(handle)), cmyk_(cmyk)
    {
    }

protected:
    void DecodePixels(Bitmap& target) override
    {
        // CMYK needs four bytes a pixel too, so it is decoded in place and converted row by row.
        int pixelFormat = cmyk_ ? TJPF_CMYK : TJPF_BGRX;
        if (tjDecompress2(handle_.get(), bytes_.data(), bytes_.size(), target.Row(0), Width(),
                          static_cast<int>(target.Pitch()), Height(), pixelFormat, kDecodeFlags) != 0) {
            ThrowInvalidStream(std::string("JPEG: ") + tjGetErrorStr2(handle_.get()));
        }
        if (cmyk_) {
            for (int y = 0; y < Height(); ++y) InvertedCmykToBgrx(target.Row(y), Width());
        }
    }

private:
    std::vector<std::uint8_t> bytes_;
    TurboJpegHandle handle_;
    bool cmyk_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenJpeg(std::vector<std::uint8_t> bytes)
{
    TurboJpegHandle handle = NewDecompressor();
    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) !=
        0) {
        ThrowInvalidStream(std::string("JPEG header: ") + tjGetErrorStr2(handle.get()));
    }
    RequirePositiveSize(width, height, "JPEG");
    bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    return std::make_unique<JpegDecoder>(std::move(bytes), std::move(handle), width, height, cmyk);
}

}  // namespace imaging::decoding
