// GIF through giflib's record-level reader, so that counting frames only
// skips over their compressed data and never holds a whole frame of indices.
//
// Every frame is the size of the logical screen: the frame's own image is
// drawn onto black, and its transparent colour shows that black, as every
// transparent part of every format does. Frames are not composed over the
// ones before them.
#include <gif_lib.h>

#include <algorithm>

#include "imaging/decode_formats.h"
#include "imaging/decode_rows.h"
#include "imaging/decode_source.h"
#include "rtl/shared_library.h"

namespace imaging::decoding {
namespace {

// giflib, opened with the first picture that needs it (see rtl/shared_library.h).
struct GifLibrary {
    const rtl::SharedLibrary library = DecodingLibrary(GIF_SONAME, "GIF");
    decltype(&DGifCloseFile) CloseFile = library.Find("DGifCloseFile");
    decltype(&DGifExtensionToGCB) ExtensionToGCB = library.Find("DGifExtensionToGCB");
    decltype(&DGifGetCode) GetCode = library.Find("DGifGetCode");
    decltype(&DGifGetCodeNext) GetCodeNext = library.Find("DGifGetCodeNext");
    decltype(&DGifGetExtension) GetExtension = library.Find("DGifGetExtension");
    decltype(&DGifGetExtensionNext) GetExtensionNext = library.Find("DGifGetExtensionNext");
    decltype(&DGifGetImageHeader) GetImageHeader = library.Find("DGifGetImageHeader");
    decltype(&DGifGetLine) GetLine = library.Find("DGifGetLine");
    decltype(&DGifGetRecordType) GetRecordType = library.Find("DGifGetRecordType");
    decltype(&DGifOpen) Open = library.Find("DGifOpen");
    decltype(&GifErrorString) ErrorString = library.Find("GifErrorString");
};

const GifLibrary& Giflib() { return rtl::FunctionsOf<GifLibrary>(); }

std::string GifMessage(int error)
{
    const char* text = Giflib().ErrorString(error);
    return text ? text : "error " + std::to_string(error);
}

// One pass over the source from its start.
class GifStream {
public:
    explicit GifStream(PictureSource& source) : reader_(source)
    {
        int error = 0;
        gif_ = Giflib().Open(this, &GifStream::Read, &error);
        if (!gif_) ThrowInvalidStream(source, "GIF header: " + GifMessage(error));
    }
    ~GifStream()
    {
        int error = 0;
        Giflib().CloseFile(gif_, &error);
    }
    GifStream(const GifStream&) = delete;
    GifStream& operator=(const GifStream&) = delete;

    int ScreenWidth() const { return gif_->SWidth; }
    int ScreenHeight() const { return gif_->SHeight; }

    // Reads up to and including the next image descriptor; false when there
    // is none. Many files end without the trailer, and that is an end too.
    bool NextImage()
    {
        transparentIndex_ = NO_TRANSPARENT_COLOR;  // a control block applies to the next image only
        for (;;) {
            if (reader_.AtEnd()) return false;
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            Check(Giflib().GetRecordType(gif_, &type), "record");
            if (type == TERMINATE_RECORD_TYPE) return false;
            if (type == EXTENSION_RECORD_TYPE) {
                ReadExtension();
            } else {
                Check(Giflib().GetImageHeader(gif_), "image descriptor");
                if (!ColorMap()) ThrowInvalidStream("GIF image has no colour table");
                return true;
            }
        }
    }

    const GifImageDesc& Image() const { return gif_->Image; }
    const ColorMapObject* ColorMap() const { return gif_->Image.ColorMap ? gif_->Image.ColorMap : gif_->SColorMap; }
    int TransparentIndex() const { return transparentIndex_; }

    void SkipImageData()
    {
        int codeSize = 0;
        GifByteType* block = nullptr;
        Check(Giflib().GetCode(gif_, &codeSize, &block), "image data");
        while (block) Check(Giflib().GetCodeNext(gif_, &block), "image data");
    }

    void ReadLine(std::vector<GifPixelType>& line)
    {
        Check(Giflib().GetLine(gif_, line.data(), static_cast<int>(line.size())), "image data");
    }

private:
    static int Read(GifFileType* gif, GifByteType* into, int length)
    {
        if (length <= 0) return 0;
        auto* self = static_cast<GifStream*>(gif->UserData);
        return static_cast<int>(self->reader_.Read(into, static_cast<std::size_t>(length)));
    }

    void Check(int result, const char* what) const
    {
        if (result == GIF_ERROR)
            ThrowInvalidStream(reader_.Source(), std::string("GIF ") + what + ": " + GifMessage(gif_->Error));
    }

    void ReadExtension()
    {
        int code = 0;
        GifByteType* block = nullptr;  // block[0] is the length
        Check(Giflib().GetExtension(gif_, &code, &block), "extension");
        GraphicsControlBlock control{};
        if (code == GRAPHICS_EXT_FUNC_CODE && block &&
            Giflib().ExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
            transparentIndex_ = control.TransparentColor;
        }
        while (block) Check(Giflib().GetExtensionNext(gif_, &block), "extension");
    }

    SourceReader reader_;
    GifFileType* gif_ = nullptr;
    int transparentIndex_ = NO_TRANSPARENT_COLOR;
};

Palette MakePalette(const ColorMapObject& map, int transparentIndex)
{
    Palette palette;
    for (int i = 0; i < map.ColorCount && i < 256; ++i) {
        palette.Set(i, map.Colors[i].Red, map.Colors[i].Green, map.Colors[i].Blue);
    }
    if (transparentIndex >= 0 && transparentIndex < 256) palette.Set(transparentIndex, 0, 0, 0);
    return palette;
}

// The rows of an image in the order the file stores them.
std::vector<int> StoredRowOrder(int height, bool interlaced)
{
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    constexpr int kPassStart[] = {0, 4, 2, 1};
    constexpr int kPassStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kPassStart[pass]; y < height; y += kPassStep[pass]) rows.push_back(y);
    }
    return rows;
}

void ClearToBlack(Bitmap& target)
{
    const Palette black;  // every entry of a fresh palette is black
    const std::vector<std::uint8_t> indices(static_cast<std::size_t>(target.Width()));
    for (int y = 0; y < target.Height(); ++y) ExpandIndexedRow(indices.data(), target.Width(), black, target.Row(y));
}

// Draws the image just read by NextImage; the parts off the screen are dropped.
void DrawImage(GifStream& stream, Bitmap& target)
{
    const GifImageDesc& image = stream.Image();
    Palette palette = MakePalette(*stream.ColorMap(), stream.TransparentIndex());
    ClearToBlack(target);
    if (image.Width <= 0 || image.Height <= 0) return;
    int visibleWidth = std::min(image.Width, target.Width() - image.Left);
    if (visibleWidth <= 0) return;
    std::vector<int> rows = StoredRowOrder(image.Height, image.Interlace);
    // Reading stops after the last row on the screen: an image of 65535 x
    // 65535 on a screen of a few pixels would otherwise be billions of pixels
    // decoded only to be dropped.
    auto onScreen = [&](int row) { return image.Top + row < target.Height(); };
    rows.erase(std::find_if(rows.rbegin(), rows.rend(), onScreen).base(), rows.end());
    std::vector<GifPixelType> line(static_cast<std::size_t>(image.Width));
    for (int row : rows) {
        stream.ReadLine(line);
        int y = image.Top + row;
        if (y < target.Height()) {
            ExpandIndexedRow(line.data(), visibleWidth, palette,
                             target.Row(y) + static_cast<std::size_t>(image.Left) * 4);
        }
    }
}

class GifDecoder final : public PictureDecoder {
public:
    GifDecoder(Source source, int width, int height, int frameCount)
        : source_(std::move(source)), width_(width), height_(height), frameCount_(frameCount)
    {
    }

    int FrameCount() const override { return frameCount_; }
    int FrameWidth(int index) const override
    {
        CheckFrameIndex(index, frameCount_);
        return width_;
    }
    int FrameHeight(int index) const override
    {
        CheckFrameIndex(index, frameCount_);
        return height_;
    }

    void DecodeFrame(int index, Bitmap& target) override
    {
        CheckFrameIndex(index, frameCount_);
        CheckTargetSize(target, width_, height_);
        GifStream stream(*source_);
        for (int skipped = 0; skipped < index; ++skipped) {
            stream.NextImage();
            stream.SkipImageData();
        }
        if (!stream.NextImage()) ThrowInvalidStream(*source_, "GIF frame has gone missing");
        DrawImage(stream, target);
    }

private:
    Source source_;
    int width_;
    int height_;
    int frameCount_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenGif(Source source)
{
    int width = 0, height = 0, frameCount = 0;
    {
        GifStream stream(*source);
        width = stream.ScreenWidth();
        height = stream.ScreenHeight();
        RequirePositiveSize(width, height, "GIF");
        for (; stream.NextImage(); ++frameCount) stream.SkipImageData();
    }
    return std::make_unique<GifDecoder>(std::move(source), width, height, frameCount);
}

}  // namespace imaging::decoding
