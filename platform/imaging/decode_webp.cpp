// WebP through libwebp, decoded straight into the bitmap as BGRA (straight
// alpha), then flattened over black if the picture has transparency.
#include <webp/decode.h>

#include "imaging/decode_formats.h"
#include "imaging/decode_rows.h"

namespace imaging::decoding {
namespace {

const char* StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "not enough data";
    }
    return "unknown status";
}

class WebpDecoder final : public SingleFrameDecoder {
public:
    WebpDecoder(std::vector<std::uint8_t> bytes, int width, int height, bool hasAlpha)
        : SingleFrameDecoder(width, height), bytes_(std::move(bytes)), hasAlpha_(hasAlpha)
    {
    }

protected:
    void DecodePixels(Bitmap& target) override
    {
        std::size_t capacity = target.Pitch() * static_cast<std::size_t>(target.Height());
        // Pictures without alpha come out with 255 in the fourth byte.
        if (!WebPDecodeBGRAInto(bytes_.data(), bytes_.size(), target.Row(0), capacity,
                                static_cast<int>(target.Pitch()))) {
            ThrowInvalidStream("WebP pixel data cannot be decoded");
        }
        if (hasAlpha_) {
            for (int y = 0; y < Height(); ++y) FlattenOverBlack(target.Row(y), Width(), AlphaKind::kStraight);
        }
    }

private:
    std::vector<std::uint8_t> bytes_;
    bool hasAlpha_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenWebp(std::vector<std::uint8_t> bytes)
{
    WebPBitstreamFeatures features{};
    VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &features);
    if (status != VP8_STATUS_OK) ThrowInvalidStream(std::string("WebP header: ") + StatusText(status));
    // The simple decoder reads still pictures only; knowing it now keeps the caller's old picture.
    if (features.has_animation) ThrowInvalidStream("Animated WebP is not supported");
    RequirePositiveSize(features.width, features.height, "WebP");
    return std::make_unique<WebpDecoder>(std::move(bytes), features.width, features.height, features.has_alpha != 0);
}

}  // namespace imaging::decoding
