// PNG through libspng: every colour type and depth is expanded to RGBA8 by
// the library, row by row into the bitmap, then swapped to BGRA and, if the
// picture has transparency, flattened over black.
#include <spng.h>

#include "imaging/decode_formats.h"
#include "imaging/decode_rows.h"

namespace imaging::decoding {
namespace {

struct SpngFreer {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngFreer>;

void Check(int result, const char* what)
{
    if (result != 0) ThrowInvalidStream(std::string("PNG ") + what + ": " + spng_strerror(result));
}

// libspng inflates text, ICC profile and Exif chunks into memory before the
// pixels; unbounded, a 1 MiB file of compressed text takes 1 GiB. Real
// metadata is far below this; more fails the picture.
constexpr std::size_t kMetadataBytes = std::size_t{16} << 20;

// A context reads one picture once, so every pass over the file gets its own.
SpngContext OpenContext(const std::vector<std::uint8_t>& bytes)
{
    SpngContext context(spng_ctx_new(0));
    if (!context) throw rtl::EOutOfResources("Cannot start a PNG decoder");
    Check(spng_set_chunk_limits(context.get(), kMetadataBytes, kMetadataBytes), "limits");
    Check(spng_set_png_buffer(context.get(), bytes.data(), bytes.size()), "input");
    return context;
}

class PngDecoder final : public SingleFrameDecoder {
public:
    PngDecoder(std::vector<std::uint8_t> bytes, int width, int height, bool interlaced, bool hasAlpha)
        : SingleFrameDecoder(width, height), bytes_(std::move(bytes)), interlaced_(interlaced), hasAlpha_(hasAlpha)
    {
    }

protected:
    void DecodePixels(Bitmap& target) override
    {
        SpngContext context = OpenContext(bytes_);
        Check(spng_decode_image(context.get(), nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE),
              "decoder");
        std::size_t rowBytes = static_cast<std::size_t>(Width()) * 4;
        int result = 0;
        do {
            spng_row_info row{};
            Check(spng_get_row_info(context.get(), &row), "row");
            std::uint8_t* out = target.Row(static_cast<int>(row.row_num));
            result = spng_decode_row(context.get(), out, rowBytes);
            // An interlaced row is complete only after the last pass.
            if (!interlaced_ && (result == 0 || result == SPNG_EOI)) FinishRow(out);
        } while (result == 0);
        if (result != SPNG_EOI) Check(result, "pixel data");
        if (interlaced_) {
            for (int y = 0; y < Height(); ++y) FinishRow(target.Row(y));
        }
    }

private:
    void FinishRow(std::uint8_t* row) const
    {
        SwapRedAndBlue(row, Width());
        if (hasAlpha_) FlattenOverBlack(row, Width(), AlphaKind::kStraight);
    }

    std::vector<std::uint8_t> bytes_;
    bool interlaced_;
    bool hasAlpha_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenPng(std::vector<std::uint8_t> bytes)
{
    SpngContext context = OpenContext(bytes);
    spng_ihdr header{};
    Check(spng_get_ihdr(context.get(), &header), "header");
    RequirePositiveSize(header.width, header.height, "PNG");  // libspng already keeps both below 2^31
    // Asking for the palette reads every chunk before the pixel data, so a
    // missing palette or metadata past the limit is known while the caller
    // still has its old picture.
    spng_plte palette{};
    if (int result = spng_get_plte(context.get(), &palette); result != SPNG_ECHUNKAVAIL) Check(result, "chunks");
    spng_trns transparency{};
    bool hasAlpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                    header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                    spng_get_trns(context.get(), &transparency) == 0;
    return std::make_unique<PngDecoder>(std::move(bytes), static_cast<int>(header.width),
                                        static_cast<int>(header.height), header.interlace_method != 0, hasAlpha);
}

}  // namespace imaging::decoding
