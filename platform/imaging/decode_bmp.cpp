// BMP, read here: Debian's BMP readers are whole imaging frameworks, or
// stb_image, which decodes into an allocation of its own; this writes
// straight into the bitmap. Uncompressed pictures only (BI_RGB and bit
// fields, 1 to 32 bits a pixel); every offset and size is checked against
// the file before a pixel is read. The headers and colour table are read as
// one piece from the start, the rows one at a time where the header says.
#include <bit>
#include <cstring>

#include "imaging/decode_formats.h"
#include "imaging/decode_rows.h"
#include "imaging/decode_source.h"

namespace imaging::decoding {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kMasksOffset = kFileHeaderSize + 40;  // right after BITMAPINFOHEADER's fields
// The longest info header (V5, 124 bytes) and the largest colour table (256 entries) end before this.
constexpr std::size_t kHeadBytes = 2048;

enum Compression : std::uint32_t { kRgb = 0, kBitFields = 3, kAlphaBitFields = 6 };

// Little-endian fields of the file, each checked to lie inside it.
class FieldReader {
public:
    explicit FieldReader(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
    std::uint32_t U32(std::size_t offset) const { return Read(offset, 4); }
    std::uint16_t U16(std::size_t offset) const { return static_cast<std::uint16_t>(Read(offset, 2)); }
    std::int32_t I32(std::size_t offset) const { return static_cast<std::int32_t>(U32(offset)); }

private:
    std::uint32_t Read(std::size_t offset, std::size_t length) const
    {
        if (offset > bytes_.size() || bytes_.size() - offset < length) ThrowInvalidStream("BMP header is cut short");
        std::uint32_t value = 0;
        for (std::size_t i = length; i-- > 0;) value = value << 8 | bytes_[offset + i];
        return value;
    }
    const std::vector<std::uint8_t>& bytes_;
};

// One channel of a 16- or 32-bit pixel, scaled to 0..255.
class MaskedChannel {
public:
    MaskedChannel() = default;
    explicit MaskedChannel(std::uint32_t mask)
        : mask_(mask), shift_(mask ? std::countr_zero(mask) : 0), maximum_(mask ? mask >> shift_ : 0)
    {
    }
    bool Present() const { return mask_ != 0; }
    std::uint8_t Extract(std::uint32_t pixel) const
    {
        if (!maximum_) return 0;
        std::uint64_t value = (pixel & mask_) >> shift_;
        return static_cast<std::uint8_t>((value * 255 + maximum_ / 2) / maximum_);
    }

private:
    std::uint32_t mask_ = 0;
    int shift_ = 0;
    std::uint32_t maximum_ = 0;
};

struct BmpLayout {
    int width = 0;
    int height = 0;
    bool topDown = false;
    int bitsPerPixel = 0;
    std::size_t pixelOffset = 0;
    std::size_t stride = 0;
    MaskedChannel red, green, blue, alpha;
    Palette palette;
};

bool IsKnownInfoHeaderSize(std::uint32_t size)
{
    // BITMAPINFOHEADER, its two Adobe extensions with masks, V4 and V5.
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

void ReadMasks(const FieldReader& fields, std::uint32_t headerSize, std::uint32_t compression, BmpLayout& layout)
{
    if (compression == kRgb) {
        bool fiveBits = layout.bitsPerPixel == 16;
        layout.red = MaskedChannel(fiveBits ? 0x7C00 : 0x00FF0000);
        layout.green = MaskedChannel(fiveBits ? 0x03E0 : 0x0000FF00);
        layout.blue = MaskedChannel(fiveBits ? 0x001F : 0x000000FF);
        return;  // the fourth byte of BI_RGB is padding, whatever it holds
    }
    // Inside the longer headers, or following the 40-byte one: the same place in the file either way.
    layout.red = MaskedChannel(fields.U32(kMasksOffset));
    layout.green = MaskedChannel(fields.U32(kMasksOffset + 4));
    layout.blue = MaskedChannel(fields.U32(kMasksOffset + 8));
    if (headerSize >= 56 || compression == kAlphaBitFields) layout.alpha = MaskedChannel(fields.U32(kMasksOffset + 12));
}

void ReadPalette(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t colorsUsed,
                 BmpLayout& layout)
{
    std::size_t capacity = std::size_t{1} << layout.bitsPerPixel;
    std::size_t count = colorsUsed == 0 ? capacity : std::min<std::size_t>(colorsUsed, capacity);
    if (offset > bytes.size() || (bytes.size() - offset) / 4 < count)
        ThrowInvalidStream("BMP colour table is cut short");
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + offset + i * 4;  // blue, green, red, reserved
        layout.palette.Set(static_cast<int>(i), entry[2], entry[1], entry[0]);
    }
}

void CheckFormat(int bitsPerPixel, std::uint32_t compression, std::uint16_t planes)
{
    bool knownDepth = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 || bitsPerPixel == 16 ||
                      bitsPerPixel == 24 || bitsPerPixel == 32;
    if (planes != 1 || !knownDepth) ThrowInvalidStream("BMP has " + std::to_string(bitsPerPixel) + " bits a pixel");
    bool bitFields = compression == kBitFields || compression == kAlphaBitFields;
    if (compression != kRgb && !bitFields) ThrowInvalidStream("Compressed BMP is not supported");
    if (bitFields && bitsPerPixel != 16 && bitsPerPixel != 32) ThrowInvalidStream("BMP bit fields need 16 or 32 bits");
}

void CheckPixelsFit(std::uint64_t fileSize, BmpLayout& layout)
{
    layout.stride =
        (static_cast<std::size_t>(layout.width) * static_cast<std::size_t>(layout.bitsPerPixel) + 31) / 32 * 4;
    std::uint64_t available = layout.pixelOffset <= fileSize ? fileSize - layout.pixelOffset : 0;
    if (available / layout.stride < static_cast<std::uint64_t>(layout.height))
        ThrowInvalidStream("BMP pixel data is cut short");
}

// `head` holds the file's first kHeadBytes, or all of it when it is shorter.
BmpLayout ReadLayout(const std::vector<std::uint8_t>& head, std::uint64_t fileSize)
{
    FieldReader fields(head);
    BmpLayout layout;
    layout.pixelOffset = fields.U32(10);
    std::uint32_t headerSize = fields.U32(14);
    if (!IsKnownInfoHeaderSize(headerSize))
        ThrowInvalidStream("BMP header of " + std::to_string(headerSize) + " bytes");
    std::int32_t width = fields.I32(18);
    std::int32_t height = fields.I32(22);
    layout.bitsPerPixel = fields.U16(28);
    std::uint32_t compression = fields.U32(30);
    CheckFormat(layout.bitsPerPixel, compression, fields.U16(26));
    std::int64_t rows = height < 0 ? -std::int64_t{height} : height;  // negative: stored top row first
    RequirePositiveSize(width, rows, "BMP");
    if (rows > INT32_MAX) ThrowInvalidStream("BMP height out of range");
    layout.width = width;
    layout.topDown = height < 0;
    layout.height = static_cast<int>(rows);
    if (layout.bitsPerPixel <= 8) {
        ReadPalette(head, kFileHeaderSize + headerSize, fields.U32(46), layout);
    } else if (layout.bitsPerPixel != 24) {
        ReadMasks(fields, headerSize, compression, layout);
    }
    CheckPixelsFit(fileSize, layout);
    return layout;
}

void UnpackIndices(const std::uint8_t* packed, int width, int bitsPerPixel, std::uint8_t* indices)
{
    int perByte = 8 / bitsPerPixel;
    unsigned mask = (1u << bitsPerPixel) - 1;
    for (int x = 0; x < width; ++x) {
        int shift = 8 - bitsPerPixel * (x % perByte + 1);  // leftmost pixel in the high bits
        indices[x] = static_cast<std::uint8_t>(packed[x / perByte] >> shift & mask);
    }
}

void ConvertBgrRow(const std::uint8_t* source, int width, std::uint8_t* out)
{
    for (int x = 0; x < width; ++x, source += 3, out += 4) {
        std::memcpy(out, source, 3);
        out[3] = 255;
    }
}

void ConvertMaskedRow(const std::uint8_t* source, const BmpLayout& layout, std::uint8_t* out)
{
    int bytesPerPixel = layout.bitsPerPixel / 8;
    for (int x = 0; x < layout.width; ++x, source += bytesPerPixel, out += 4) {
        std::uint32_t pixel = source[0] | source[1] << 8;
        if (bytesPerPixel == 4)
            pixel |= static_cast<std::uint32_t>(source[2]) << 16 | static_cast<std::uint32_t>(source[3]) << 24;
        out[0] = layout.blue.Extract(pixel);
        out[1] = layout.green.Extract(pixel);
        out[2] = layout.red.Extract(pixel);
        out[3] = layout.alpha.Present() ? layout.alpha.Extract(pixel) : 255;
    }
}

bool AnyAlphaAboveZero(const Bitmap& pixels)
{
    for (int y = 0; y < pixels.Height(); ++y) {
        const std::uint8_t* row = pixels.Row(y);
        for (int x = 0; x < pixels.Width(); ++x) {
            if (row[4 * x + 3] != 0) return true;
        }
    }
    return false;
}

// Many writers declare an alpha mask and leave every alpha at 0: such a
// picture is meant to be opaque (other viewers show it so), and its colours
// are kept as they are (which is what flattening premultiplied colours does).
void SettleAlpha(Bitmap& pixels)
{
    AlphaKind kind = AnyAlphaAboveZero(pixels) ? AlphaKind::kStraight : AlphaKind::kPremultiplied;
    for (int y = 0; y < pixels.Height(); ++y) FlattenOverBlack(pixels.Row(y), pixels.Width(), kind);
}

class BmpDecoder final : public SingleFrameDecoder {
public:
    BmpDecoder(Source source, BmpLayout layout)
        : SingleFrameDecoder(layout.width, layout.height), source_(std::move(source)), layout_(std::move(layout))
    {
    }

protected:
    void DecodePixels(Bitmap& target) override
    {
        SourceReader reader(*source_);
        reader.Seek(layout_.pixelOffset);
        std::vector<std::uint8_t> stored(layout_.stride);
        std::vector<std::uint8_t> indices(layout_.bitsPerPixel <= 8 ? static_cast<std::size_t>(Width()) : 0);
        // Rows in the order the file holds them, so the file is read straight through.
        for (int storedRow = 0; storedRow < Height(); ++storedRow) {
            if (reader.Read(stored.data(), stored.size()) != stored.size())
                ThrowInvalidStream(*source_, "BMP pixel data is cut short");
            std::uint8_t* out = target.Row(layout_.topDown ? storedRow : Height() - 1 - storedRow);
            ConvertRow(stored.data(), indices, out);
        }
        if (layout_.alpha.Present()) SettleAlpha(target);
    }

private:
    void ConvertRow(const std::uint8_t* source, std::vector<std::uint8_t>& indices, std::uint8_t* out) const
    {
        if (layout_.bitsPerPixel <= 8) {
            const std::uint8_t* rowIndices = source;
            if (layout_.bitsPerPixel < 8) {
                UnpackIndices(source, Width(), layout_.bitsPerPixel, indices.data());
                rowIndices = indices.data();
            }
            ExpandIndexedRow(rowIndices, Width(), layout_.palette, out);
        } else if (layout_.bitsPerPixel == 24) {
            ConvertBgrRow(source, Width(), out);
        } else {
            ConvertMaskedRow(source, layout_, out);
        }
    }

    Source source_;
    BmpLayout layout_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenBmp(Source source)
{
    BmpLayout layout = ReadLayout(ReadHead(*source, kHeadBytes), source->Size());
    return std::make_unique<BmpDecoder>(std::move(source), std::move(layout));
}

}  // namespace imaging::decoding
