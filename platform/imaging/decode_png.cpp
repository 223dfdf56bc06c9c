// PNG through libspng: every colour type and depth is expanded to RGBA8 by
// the library, row by row into the bitmap, then swapped to BGRA and, if the
// picture has transparency, flattened over black.
#include <spng.h>

#include "imaging/decode_formats.h"
#include "imaging/decode_rows.h"
#include "imaging/decode_source.h"
#include "rtl/shared_library.h"

namespace imaging::decoding {
namespace {

// libspng, opened with the first picture that needs it (see rtl/shared_library.h).
struct PngLibrary {
    const rtl::SharedLibrary library = DecodingLibrary(SPNG_SONAME, "PNG");
    decltype(&spng_ctx_free) ctx_free = library.Find("spng_ctx_free");
    decltype(&spng_ctx_new) ctx_new = library.Find("spng_ctx_new");
    decltype(&spng_decode_image) decode_image = library.Find("spng_decode_image");
    decltype(&spng_decode_row) decode_row = library.Find("spng_decode_row");
    decltype(&spng_get_ihdr) get_ihdr = library.Find("spng_get_ihdr");
    decltype(&spng_get_plte) get_plte = library.Find("spng_get_plte");
    decltype(&spng_get_row_info) get_row_info = library.Find("spng_get_row_info");
    decltype(&spng_get_trns) get_trns = library.Find("spng_get_trns");
    decltype(&spng_set_chunk_limits) set_chunk_limits = library.Find("spng_set_chunk_limits");
    decltype(&spng_set_png_stream) set_png_stream = library.Find("spng_set_png_stream");
    decltype(&spng_strerror) strerror = library.Find("spng_strerror");
};

const PngLibrary& Libspng() { return rtl::FunctionsOf<PngLibrary>(); }

struct SpngFreer {
    void operator()(spng_ctx* context) const { Libspng().ctx_free(context); }
};

// libspng inflates text, ICC profile and Exif chunks into memory before the
// pixels; unbounded, a 1 MiB file of compressed text takes 1 GiB. Real
// metadata is far below this; more fails the picture.
constexpr std::size_t kMetadataBytes = std::size_t{16} << 20;

// One pass over the source from its start, read through libspng's stream
// callback. A context reads one picture once, so every pass gets its own.
class SpngContext {
public:
    explicit SpngContext(PictureSource& source) : reader_(source), context_(Libspng().ctx_new(0))
    {
        if (!context_) throw rtl::EOutOfResources("Cannot start a PNG decoder");
        Check(Libspng().set_chunk_limits(Get(), kMetadataBytes, kMetadataBytes), "limits");
        Check(Libspng().set_png_stream(Get(), &SpngContext::Read, &reader_), "input");
    }
    // libspng keeps a pointer to reader_.
    SpngContext(const SpngContext&) = delete;
    SpngContext& operator=(const SpngContext&) = delete;

    spng_ctx* Get() const { return context_.get(); }

    void Check(int result, const char* what) const
    {
        if (result != 0)
            ThrowInvalidStream(reader_.Source(), std::string("PNG ") + what + ": " + Libspng().strerror(result));
    }

private:
    static int Read(spng_ctx*, void* user, void* into, std::size_t length)
    {
        return static_cast<SourceReader*>(user)->Read(into, length) == length ? 0 : SPNG_IO_EOF;
    }

    SourceReader reader_;  // outlives context_, which reads through it until freed
    std::unique_ptr<spng_ctx, SpngFreer> context_;
};

class PngDecoder final : public SingleFrameDecoder {
public:
    PngDecoder(Source source, int width, int height, bool interlaced, bool hasAlpha)
        : SingleFrameDecoder(width, height), source_(std::move(source)), interlaced_(interlaced), hasAlpha_(hasAlpha)
    {
    }

protected:
    void DecodePixels(Bitmap& target) override
    {
        SpngContext context(*source_);
        context.Check(Libspng().decode_image(context.Get(), nullptr, 0, SPNG_FMT_RGBA8,
                                             SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE),
                      "decoder");
        std::size_t rowBytes = static_cast<std::size_t>(Width()) * 4;
        int result = 0;
        do {
            spng_row_info row{};
            context.Check(Libspng().get_row_info(context.Get(), &row), "row");
            std::uint8_t* out = target.Row(static_cast<int>(row.row_num));
            result = Libspng().decode_row(context.Get(), out, rowBytes);
            // An interlaced row is complete only after the last pass.
            if (!interlaced_ && (result == 0 || result == SPNG_EOI)) FinishRow(out);
        } while (result == 0);
        if (result != SPNG_EOI) context.Check(result, "pixel data");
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

    Source source_;
    bool interlaced_;
    bool hasAlpha_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenPng(Source source)
{
    SpngContext context(*source);
    spng_ihdr header{};
    context.Check(Libspng().get_ihdr(context.Get(), &header), "header");
    RequirePositiveSize(header.width, header.height, "PNG");  // libspng already keeps both below 2^31
    // Asking for the palette reads every chunk before the pixel data, so a
    // missing palette or metadata past the limit is known while the caller
    // still has its old picture.
    spng_plte palette{};
    int paletteResult = Libspng().get_plte(context.Get(), &palette);
    if (paletteResult != SPNG_ECHUNKAVAIL) context.Check(paletteResult, "chunks");
    spng_trns transparency{};
    bool hasAlpha = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                    header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                    Libspng().get_trns(context.Get(), &transparency) == 0;
    return std::make_unique<PngDecoder>(std::move(source), static_cast<int>(header.width),
                                        static_cast<int>(header.height), header.interlace_method != 0, hasAlpha);
}

}  // namespace imaging::decoding
