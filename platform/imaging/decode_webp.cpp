// WebP through libwebp, decoded straight into the bitmap as BGRA (straight
// alpha), then flattened over black if the picture has transparency. The
// incremental decoder takes the file in pieces and drops what it has used.
#include <webp/decode.h>

#include "imaging/decode_formats.h"
#include "imaging/decode_rows.h"
#include "imaging/decode_source.h"
#include "rtl/shared_library.h"

namespace imaging::decoding {
namespace {

// libwebp, opened with the first picture that needs it (see rtl/shared_library.h).
struct WebpLibrary {
    const rtl::SharedLibrary library = DecodingLibrary(WEBP_SONAME, "WebP");
    decltype(&WebPGetFeaturesInternal) GetFeaturesInternal = library.Find("WebPGetFeaturesInternal");
    decltype(&WebPIAppend) IAppend = library.Find("WebPIAppend");
    decltype(&WebPIDelete) IDelete = library.Find("WebPIDelete");
    decltype(&WebPINewRGB) INewRGB = library.Find("WebPINewRGB");
};

const WebpLibrary& Libwebp() { return rtl::FunctionsOf<WebpLibrary>(); }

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

// Enough for every header WebPGetFeatures reads: the RIFF and VP8X headers
// give the size on their own, the simple formats' frame header follows them.
constexpr std::size_t kHeadBytes = 64 * 1024;

struct IncrementalDecoderDeleter {
    void operator()(WebPIDecoder* decoder) const { Libwebp().IDelete(decoder); }
};

class WebpDecoder final : public SingleFrameDecoder {
public:
    WebpDecoder(Source source, int width, int height, bool hasAlpha)
        : SingleFrameDecoder(width, height), source_(std::move(source)), hasAlpha_(hasAlpha)
    {
    }

protected:
    void DecodePixels(Bitmap& target) override
    {
        std::size_t capacity = target.Pitch() * static_cast<std::size_t>(target.Height());
        // Pictures without alpha come out with 255 in the fourth byte.
        std::unique_ptr<WebPIDecoder, IncrementalDecoderDeleter> decoder(
            Libwebp().INewRGB(MODE_BGRA, target.Row(0), capacity, static_cast<int>(target.Pitch())));
        if (!decoder) throw rtl::EOutOfResources("Cannot start a WebP decoder");
        SourceReader reader(*source_);
        VP8StatusCode status = VP8_STATUS_NOT_ENOUGH_DATA;
        for (auto piece = reader.ReadPiece(); !piece.empty(); piece = reader.ReadPiece()) {
            status = Libwebp().IAppend(decoder.get(), piece.data(), piece.size());
            if (status != VP8_STATUS_SUSPENDED) break;  // done, or broken
        }
        if (status != VP8_STATUS_OK) {
            // Suspended at the end of the file: the picture needs more than the file holds.
            if (status == VP8_STATUS_SUSPENDED) status = VP8_STATUS_NOT_ENOUGH_DATA;
            ThrowInvalidStream(*source_, std::string("WebP pixel data: ") + StatusText(status));
        }
        if (hasAlpha_) {
            for (int y = 0; y < Height(); ++y) FlattenOverBlack(target.Row(y), Width(), AlphaKind::kStraight);
        }
    }

private:
    Source source_;
    bool hasAlpha_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenWebp(Source source)
{
    std::vector<std::uint8_t> head = ReadHead(*source, kHeadBytes);
    WebPBitstreamFeatures features{};
    // What the header's inline WebPGetFeatures calls, with the version the header was written for.
    VP8StatusCode status =
        Libwebp().GetFeaturesInternal(head.data(), head.size(), &features, WEBP_DECODER_ABI_VERSION);
    if (status != VP8_STATUS_OK) ThrowInvalidStream(*source, std::string("WebP header: ") + StatusText(status));
    // The simple decoder reads still pictures only; knowing it now keeps the caller's old picture.
    if (features.has_animation) ThrowInvalidStream("Animated WebP is not supported");
    RequirePositiveSize(features.width, features.height, "WebP");
    return std::make_unique<WebpDecoder>(std::move(source), features.width, features.height, features.has_alpha != 0);
}

}  // namespace imaging::decoding
