/*
 * Builds small pictures in memory as JPEG, PNG, GIF, BMP, TIFF and WebP bytes, and damages or
 * patches finished files for the harder decoder cases. Pixels start as a TestPicture or raw sample
 * vectors; each encoder flattens them into the layout its library wants, copies the library's
 * output into Bytes and releases the original. The With... and Find... functions work on such
 * finished bytes by walking segments, chunks or directory entries, so they rely on well-formed
 * input. Failures surface as exceptions through Fail, except in the two encoders that use libjpeg
 * directly. WritePicturesTool writes a set of pictures to a folder.
 */
#include "decode_test_pictures.h"

#include <gif_lib.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>

namespace decode_test {
namespace {

// Fixture code fails loudly: a broken encoder must not look like a decoder bug.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("test picture: " + what); }

// Rows follow one another without padding, so a row is width * 4 bytes. CompressJpeg relies on
// that when it passes a pitch of 0.
Bytes ToRgbaBytes(const TestPicture& picture)
{
    Bytes bytes;
    bytes.reserve(picture.pixels.size() * 4);
    for (const Rgba& p : picture.pixels) bytes.insert(bytes.end(), {p.red, p.green, p.blue, p.alpha});
    return bytes;
}

struct TurboJpegDestroyer {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Pixels must be tightly packed rows in the given TurboJPEG pixel format. The handle is owned by a
// unique_ptr, so a throwing Fail still destroys it.
Bytes CompressJpeg(const std::uint8_t* pixels, int width, int height, int pixelFormat, int subsampling, int flags = 0)
{
    std::unique_ptr<void, TurboJpegDestroyer> handle(tjInitCompress());
    if (!handle) Fail("tjInitCompress");
    // Starting from a null pointer makes TurboJPEG allocate the output itself, which is why
    // tjFree, not free or delete, releases it after the copy.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // The 0 is the row pitch and means width times the pixel size. The 95 is the quality, high
    // enough that decoded colours stay close to the source pixels.
    if (tjCompress2(handle.get(), pixels, width, 0, height, pixelFormat, &jpeg, &size, subsampling, 95, flags) != 0) {
        Fail(std::string("tjCompress2: ") + tjGetErrorStr2(handle.get()));
    }
    Bytes bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

struct SpngFreer {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};

void CheckSpng(int result, const char* what)
{
    if (result != 0) Fail(std::string(what) + ": " + spng_strerror(result));
}

// The rows must already be packed in the colour type and bit depth the header names, as no
// conversion from another pixel format is asked for. A null palette or transparency leaves that
// chunk out. The header is taken by value because spng wants a mutable pointer.
Bytes CompressPng(spng_ihdr header, const Bytes& rows, const spng_plte* palette, spng_trns* transparency)
{
    std::unique_ptr<spng_ctx, SpngFreer> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) Fail("spng_ctx_new");
    // Output to an internal buffer has to be chosen before encoding starts, and the header has to
    // be set before the palette and transparency that depend on it.
    CheckSpng(spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1), "spng_set_option");
    CheckSpng(spng_set_ihdr(context.get(), &header), "spng_set_ihdr");
    if (palette) CheckSpng(spng_set_plte(context.get(), const_cast<spng_plte*>(palette)), "spng_set_plte");
    if (transparency) CheckSpng(spng_set_trns(context.get(), transparency), "spng_set_trns");
    // SPNG_ENCODE_FINALIZE also writes the end of the file, so the buffer fetched next is a
    // complete PNG.
    CheckSpng(spng_encode_image(context.get(), rows.data(), rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
              "spng_encode_image");
    std::size_t size = 0;
    int error = 0;
    // Fetching the buffer passes its ownership to the caller. It comes from malloc, hence the
    // plain free after the copy, while the context is freed separately by SpngFreer.
    auto* png = static_cast<std::uint8_t*>(spng_get_png_buffer(context.get(), &size, &error));
    if (!png) Fail(std::string("spng_get_png_buffer: ") + spng_strerror(error));
    Bytes bytes(png, png + size);
    std::free(png);
    return bytes;
}

// giflib's output callback. UserData is the Bytes pointer that EncodeGif gave to EGifOpen, and
// returning the full length tells giflib that the write succeeded.
int WriteToBytes(GifFileType* gif, const GifByteType* data, int length)
{
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

void CheckGif(int result, GifFileType* gif, const char* what)
{
    if (result == GIF_ERROR) Fail(std::string(what) + ": " + GifErrorString(gif->Error));
}

// Writes one frame into an open GIF whose screen descriptor is already out. The indices must hold
// width * height entries, row by row, and refer to the global palette, since no local colour map
// is passed.
void PutGifFrame(GifFileType* gif, const GifFrame& frame)
{
    // A graphics control extension applies to the image that follows it, so it has to come before
    // the image descriptor. A negative index means no transparency, and then the extension is left
    // out.
    if (frame.transparentIndex >= 0) {
        GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, frame.transparentIndex};
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        CheckGif(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension), gif, "EGifPutExtension");
    }
    CheckGif(EGifPutImageDesc(gif, frame.left, frame.top, frame.width, frame.height, false, nullptr), gif,
             "EGifPutImageDesc");
    std::vector<GifPixelType> row(static_cast<std::size_t>(frame.width));
    for (int y = 0; y < frame.height; ++y) {
        // EGifPutLine takes a mutable pointer and may change the line, so each row goes through a
        // scratch copy and the const frame stays intact.
        std::memcpy(row.data(), frame.indices.data() + static_cast<std::size_t>(y) * frame.width, row.size());
        CheckGif(EGifPutLine(gif, row.data(), frame.width), gif, "EGifPutLine");
    }
}

// Appends the low 16 bits, low byte first, as BMP stores its numbers. Higher bits are dropped by
// the casts, which Put32 counts on when it splits a value into halves.
void Put16(Bytes& out, std::uint32_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The low half goes first, so 0x00FF0000 becomes the bytes 00 00 FF 00. A negative number cast to
// unsigned keeps its two's complement bits, which EncodeBmp needs for a top-down height.
void Put32(Bytes& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// The caller must make sure that four bytes exist at this offset. The first byte is widened to
// unsigned before the shift, as a value of 0x80 or more would otherwise reach the sign bit of an
// int.
std::uint32_t BigEndian32(const Bytes& bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

void PutBigEndian32(Bytes& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// A chunk starting at `at`: its CRC covers the type and the data.
void FixPngCrc(Bytes& png, std::size_t at)
{
    // The length field counts the data alone. With length 13 at offset 8, the CRC runs over 17
    // bytes from offset 12 and is stored at 29. The length must therefore be right before this is
    // called.
    std::uint32_t length = BigEndian32(png, at);
    PutBigEndian32(png, at + 8 + length, static_cast<std::uint32_t>(crc32(0, png.data() + at + 4, length + 4)));
}

// The type must be exactly four characters, as the data is copied in at offset 8 whatever the
// type's length. The CRC comes last because it covers both of them.
Bytes MakePngChunk(std::string_view type, const Bytes& data)
{
    Bytes chunk(8 + data.size() + 4);
    PutBigEndian32(chunk, 0, static_cast<std::uint32_t>(data.size()));
    std::copy(type.begin(), type.end(), chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    FixPngCrc(chunk, 0);
    return chunk;
}

// Scales 0..255 to 0..maximum, rounding to the nearest step; adding 127 does the rounding. With
// maximum 31, 255 gives 31 and 128 gives (3968 + 127) / 255 = 16.
std::uint32_t Quantize(std::uint8_t value, std::uint32_t maximum) { return (value * maximum + 127) / 255; }

// Appends one pixel without row padding, which EncodeBmp adds. The index matters only to the
// palette layout, and the colour only to the other three.
void PutBmpPixel(Bytes& out, const Rgba& p, BmpLayout layout, std::uint8_t index)
{
    switch (layout) {
    case BmpLayout::kBgr24BottomUp: out.insert(out.end(), {p.blue, p.green, p.red}); break;
    case BmpLayout::kPalette8TopDown: out.push_back(index); break;
    case BmpLayout::kBitFields16:
        // Five, six and five bits with red on top, matching the masks that BmpHeaderTail writes.
        // White becomes 31 << 11 | 63 << 5 | 31 = 0xFFFF.
        Put16(out, Quantize(p.red, 31) << 11 | Quantize(p.green, 63) << 5 | Quantize(p.blue, 31));
        break;
    case BmpLayout::kV5BitFields32: out.insert(out.end(), {p.blue, p.green, p.red, p.alpha}); break;
    }
}

int BmpBitsPerPixel(BmpLayout layout)
{
    switch (layout) {
    case BmpLayout::kBgr24BottomUp: return 24;
    case BmpLayout::kPalette8TopDown: return 8;
    case BmpLayout::kBitFields16: return 16;
    case BmpLayout::kV5BitFields32: return 32;
    }
    // Reached only by a value outside the four layouts, since each case above returns.
    return 0;
}

// What follows BITMAPINFOHEADER's 40 bytes: the V5 fields, or the masks of a 16-bit picture.
Bytes BmpHeaderTail(BmpLayout layout)
{
    Bytes tail;
    if (layout == BmpLayout::kBitFields16) {
        // Red, green and blue masks, 12 bytes in all. They come after the 40-byte header and are
        // not counted in its size field, so pixels start at 14 + 40 + 12 = 66.
        for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu}) Put32(tail, mask);
    } else if (layout == BmpLayout::kV5BitFields32) {
        // Here the masks are part of the header, with alpha as the fourth. The tail adds up to 16
        // + 4 + 48 + 4 + 12 = 84 bytes, which with the first 40 makes the 124 that EncodeBmp
        // writes as the header size.
        for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) Put32(tail, mask);
        Put32(tail, 0x73524742);        // 'sRGB'
        tail.resize(tail.size() + 48);  // endpoints and gamma, unused with sRGB
        Put32(tail, 4);                 // rendering intent
        tail.resize(tail.size() + 12);  // no profile, reserved
    }
    return tail;
}

}  // namespace

// An opaque picture with odd sides, so that row padding and partly filled JPEG blocks come into
// play. Its colour depends on v alone, which reaches 4 * 36 + 5 * 22 = 254 at most. That gives no
// more than 255 colours, so ToIndexed can always take it.
TestPicture GradientPicture()
{
    TestPicture picture{37, 23, {}};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            int v = 4 * x + 5 * y;  // 0..254
            picture.pixels.push_back({static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v),
                                      static_cast<std::uint8_t>(64 + v / 2), 255});
        }
    }
    return picture;
}

// Gives each distinct colour an index in order of first appearance. Alpha is part of the key, so
// two pixels with equal colour but different alpha get separate entries.
IndexedPicture ToIndexed(const TestPicture& picture)
{
    IndexedPicture indexed;
    std::map<std::uint32_t, std::uint8_t> known;
    for (const Rgba& p : picture.pixels) {
        std::uint32_t key = p.red << 24 | p.green << 16 | p.blue << 8 | p.alpha;
        // The next free index is offered for every pixel but kept only if the colour is new. At
        // 256 entries the cast would wrap to 0, but the check below throws before that index is
        // used.
        auto [entry, added] = known.try_emplace(key, static_cast<std::uint8_t>(indexed.palette.size()));
        if (added) {
            if (indexed.palette.size() == 256) Fail("more than 256 colours");
            indexed.palette.push_back(p);
        }
        indexed.indices.push_back(entry->second);
    }
    return indexed;
}

// 4:4:4 keeps colour at full resolution, so decoded pixels can be compared closely with the
// source. JPEG has no alpha, and the fourth byte is ignored.
Bytes EncodeJpeg(const TestPicture& picture)
{
    return CompressJpeg(ToRgbaBytes(picture).data(), picture.width, picture.height, TJPF_RGBA, TJSAMP_444);
}

// Differs from EncodeJpeg in two ways: several progressive scans, and 4:2:0 sampling, which halves
// the colour resolution in both directions and so blurs colour edges.
Bytes EncodeProgressiveJpeg(const TestPicture& picture)
{
    return CompressJpeg(ToRgbaBytes(picture).data(), picture.width, picture.height, TJPF_RGBA, TJSAMP_420,
                        TJFLAG_PROGRESSIVE);
}

Bytes EncodeGreyJpeg(const std::vector<std::uint8_t>& grey, int width, int height)
{
    return CompressJpeg(grey.data(), width, height, TJPF_GRAY, TJSAMP_GRAY);
}

// Takes four bytes per pixel, where 255 means full ink. The storage chooses between plain CMYK
// without Adobe's segment and the Adobe forms, which hold the values inverted.
Bytes EncodeCmykJpeg(const std::vector<std::uint8_t>& ink, int width, int height, CmykStorage storage)
{
    bool adobe = storage != CmykStorage::kPlainCmyk;
    Bytes stored = ink;
    if (adobe) {
        // Adobe's convention stores 255 for no ink, so an ink value of 55 is stored as 200. The
        // caller's vector is left alone.
        for (std::uint8_t& value : stored) value = static_cast<std::uint8_t>(255 - value);
    }
    // libjpeg's own interface: TurboJPEG always writes YCCK with Adobe's segment. Its
    // default error handler ends the process, loud enough for a fixture.
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    // The error handler has to be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &jpeg, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    // The defaults are derived from in_color_space, so that is set first. The calls that follow
    // override parts of them and would be undone if they came earlier.
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, storage == CmykStorage::kAdobeYcck ? JCS_YCCK : JCS_CMYK);
    // jpeg_set_colorspace turns this marker on for both CMYK and YCCK, so the plain variant has to
    // switch it off afterwards.
    info.write_Adobe_marker = adobe;
    // For YCCK the library's default is to subsample the two colour channels. Equal factors keep
    // all four channels at full resolution.
    for (int c = 0; c < 4; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = stored.data() + static_cast<std::size_t>(info.next_scanline) * width * 4;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // jpeg_mem_dest updates the pointer and size when compression finishes, so they are read only
    // after that. Destroying the compressor leaves the buffer to the caller, who frees it.
    Bytes bytes(jpeg, jpeg + size);
    std::free(jpeg);
    return bytes;
}

// Produces a tiny file whose cost to decode lies in its scan count instead of its pixel count.
Bytes EncodeGreyJpegOf505Scans()
{
    // The DC scan, then each AC coefficient alone at 7 bits less precision,
    // then 7 passes of one coefficient each refining it a bit at a time:
    // 1 + 63 + 7 * 63 scans, every one as the standard allows.
    std::vector<jpeg_scan_info> scans{{1, {0}, 0, 0, 0, 0}};
    // The pair (ah, al) runs (0,7), (7,6), (6,5) and so on to (1,0). Each refinement must start at
    // the precision the previous round ended with, which is what ah = al before the decrement
    // ensures.
    for (int ah = 0, al = 7; al >= 0; ah = al, --al) {
        for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, ah, al});
    }
    const int width = 16, height = 16;
    Bytes grey(width * height);
    for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<std::uint8_t>(i * 7);
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);  // ends the process on an error, loud enough for a fixture
    jpeg_create_compress(&info);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &jpeg, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    // jpeg_set_defaults clears the scan script, so it is set afterwards. The library keeps just
    // the pointer, so the vector has to live until compression is finished.
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    for (JSAMPROW row = grey.data(); info.next_scanline < info.image_height; row += width)
        jpeg_write_scanlines(&info, &row, 1);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes bytes(jpeg, jpeg + size);
    std::free(jpeg);
    return bytes;
}

// Puts extra bytes between the compressed data and the end marker, which stays last in the file.
// Input that does not end in FF D9 is refused.
Bytes WithBytesBeforeEndMarker(Bytes jpeg, std::size_t count)
{
    if (jpeg.size() < 4 || jpeg[jpeg.size() - 2] != 0xFF || jpeg.back() != 0xD9) Fail("no JPEG end marker");
    Bytes stray;
    // The remainder is 250 at most, so no stray byte is 0xFF and none can be taken for the start
    // of a marker. The sequence begins 0, 37, 74.
    for (std::size_t i = 0; i < count; ++i) stray.push_back(static_cast<std::uint8_t>(i * 37 % 251));
    jpeg.insert(jpeg.end() - 2, stray.begin(), stray.end());
    return jpeg;
}

// Writes three bytes per pixel and drops alpha; EncodeRgbaPng is the one that keeps it.
Bytes EncodePng(const TestPicture& picture)
{
    Bytes rows;
    for (const Rgba& p : picture.pixels) rows.insert(rows.end(), {p.red, p.green, p.blue});
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(picture.width);
    header.height = static_cast<std::uint32_t>(picture.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    return CompressPng(header, rows, nullptr, nullptr);
}

Bytes EncodeRgbaPng(const TestPicture& picture)
{
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(picture.width);
    header.height = static_cast<std::uint32_t>(picture.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    return CompressPng(header, ToRgbaBytes(picture), nullptr, nullptr);
}

Bytes EncodeGrey16Png(const std::vector<std::uint16_t>& grey, int width, int height)
{
    Bytes rows;
    for (std::uint16_t v : grey) {
        rows.insert(rows.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});  // big-endian
    }
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = 16;
    header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    return CompressPng(header, rows, nullptr, nullptr);
}

// The alphas belong to the first palette entries in order and may be fewer than the palette; PNG
// treats the remaining entries as opaque. The palette may have at most 256 entries, the size of
// spng's fixed array, and every index must lie inside it.
Bytes EncodePalettePng(const std::vector<Rgba>& palette, const std::vector<std::uint8_t>& alphas,
                       const std::vector<std::uint8_t>& indices, int width, int height)
{
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i)
        plte.entries[i] = {palette[i].red, palette[i].green, palette[i].blue, 255};
    spng_trns trns{};
    trns.n_type3_entries = static_cast<std::uint32_t>(alphas.size());
    std::copy(alphas.begin(), alphas.end(), trns.type3_alpha);
    // Up to 16 colours are packed two pixels to a byte, more take a byte each. Rows start on a
    // byte boundary, so 37 pixels at 4 bits need (148 + 7) / 8 = 19 bytes, the last one half used.
    int bits = palette.size() <= 16 ? 4 : 8, perByte = 8 / bits;
    std::size_t rowBytes = (static_cast<std::size_t>(width) * bits + 7) / 8;
    Bytes rows(rowBytes * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // At 4 bits, even x gives a shift of 4 and odd x gives 0. At 8 bits the shift is
            // always 0. The bytes start as zero, so the two halves can be combined with OR.
            int shift = 8 - bits * (x % perByte + 1);  // leftmost pixel in the high bits
            rows[static_cast<std::size_t>(y) * rowBytes + x / perByte] |=
                static_cast<std::uint8_t>(indices[static_cast<std::size_t>(y) * width + x] << shift);
        }
    }
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(width);
    header.height = static_cast<std::uint32_t>(height);
    header.bit_depth = static_cast<std::uint8_t>(bits);
    header.color_type = SPNG_COLOR_TYPE_INDEXED;
    // With no alphas a null pointer is passed, so the file gets no transparency chunk at all.
    return CompressPng(header, rows, &plte, alphas.empty() ? nullptr : &trns);
}

Bytes EncodeGif(int screenWidth, int screenHeight, const std::vector<Rgba>& palette,
                const std::vector<GifFrame>& frames)
{
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, WriteToBytes, &error);
    if (!gif) Fail(std::string("EGifOpen: ") + GifErrorString(error));
    // Closes the GIF when the inner block ends, also when a check throws. The block must end
    // before out is returned, because closing still appends bytes to it through WriteToBytes.
    struct Closer {
        GifFileType* gif;
        ~Closer()
        {
            int error = 0;
            EGifCloseFile(gif, &error);  // also writes the trailer
        }
    };
    {
        Closer closer{gif};
        // Selects GIF89a, the version that defines the graphics control extension PutGifFrame may
        // write.
        EGifSetGifVersion(gif, true);
        std::array<GifColorType, 256> colors{};
        for (std::size_t i = 0; i < palette.size(); ++i)
            colors[i] = {palette[i].red, palette[i].green, palette[i].blue};
        // A colour map needs a power of two as its size, so 256 entries are always written, and
        // those beyond the palette stay black.
        std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> map(GifMakeMapObject(256, colors.data()),
                                                                       GifFreeMapObject);
        CheckGif(EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, map.get()), gif, "EGifPutScreenDesc");
        for (const GifFrame& frame : frames) PutGifFrame(gif, frame);
    }
    return out;
}

// Makes a single-frame GIF. The palette carries no alpha, so pixels with an alpha of 1 to 254 come
// out fully opaque.
Bytes EncodeGif(const TestPicture& picture)
{
    TestPicture visible = picture;
    for (Rgba& p : visible.pixels) {
        // A frame can name just one transparent index. Without this step, transparent pixels of
        // different colours would get several entries, and all but one would show as opaque.
        if (p.alpha == 0) p = {0, 0, 0, 0};  // one colour for everything transparent
    }
    IndexedPicture indexed = ToIndexed(visible);
    int transparentIndex = -1;
    for (std::size_t i = 0; i < indexed.palette.size(); ++i) {
        if (indexed.palette[i].alpha == 0) transparentIndex = static_cast<int>(i);
    }
    GifFrame frame{0, 0, picture.width, picture.height, indexed.indices, transparentIndex};
    return EncodeGif(picture.width, picture.height, indexed.palette, {frame});
}

// Writes a file header of 14 bytes, the info header, any masks and palette, then the padded rows.
// The sizes are computed up front because the headers state them before the data they describe.
Bytes EncodeBmp(const TestPicture& picture, BmpLayout layout)
{
    int bitsPerPixel = BmpBitsPerPixel(layout);
    bool topDown = layout == BmpLayout::kPalette8TopDown;
    IndexedPicture indexed = layout == BmpLayout::kPalette8TopDown ? ToIndexed(picture) : IndexedPicture{};
    Bytes tail = BmpHeaderTail(layout);
    std::uint32_t infoSize = layout == BmpLayout::kV5BitFields32 ? 124 : 40;  // the 16-bit masks follow the header
    // Rows are padded to a multiple of four bytes. At 37 pixels of 24 bits this is (888 + 31) / 32
    // * 4 = 112, one byte more than the 111 bytes of colour.
    std::uint32_t stride = (static_cast<std::uint32_t>(picture.width) * bitsPerPixel + 31) / 32 * 4;
    // The tail holds either the masks or the rest of the V5 header, so the sum fits all layouts.
    // For V5 it is 14 + 40 + 84 = 138.
    std::uint32_t pixelOffset = static_cast<std::uint32_t>(14 + 40 + tail.size() + indexed.palette.size() * 4);
    std::uint32_t pixelBytes = stride * static_cast<std::uint32_t>(picture.height);

    Bytes out{'B', 'M'};
    Put32(out, pixelOffset + pixelBytes);
    Put32(out, 0);
    Put32(out, pixelOffset);
    Put32(out, infoSize);
    Put32(out, static_cast<std::uint32_t>(picture.width));
    // A negative height marks rows stored from the top down, and must agree with the row order
    // used in the loop below.
    Put32(out, static_cast<std::uint32_t>(topDown ? -picture.height : picture.height));
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(bitsPerPixel));
    Put32(out, bitsPerPixel == 16 || bitsPerPixel == 32 ? 3 : 0);  // BI_BITFIELDS or BI_RGB
    Put32(out, pixelBytes);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, static_cast<std::uint32_t>(indexed.palette.size()));
    Put32(out, 0);
    out.insert(out.end(), tail.begin(), tail.end());
    for (const Rgba& p : indexed.palette) out.insert(out.end(), {p.blue, p.green, p.red, 0});
    for (int stored = 0; stored < picture.height; ++stored) {
        int y = topDown ? stored : picture.height - 1 - stored;
        std::size_t rowStart = out.size();
        for (int x = 0; x < picture.width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
            PutBmpPixel(out, picture.pixels[i], layout, indexed.indices.empty() ? 0 : indexed.indices[i]);
        }
        // Fills the row up to the stride with zero bytes, so that pixelBytes matches what was
        // written.
        out.resize(rowStart + stride);
    }
    return out;
}

namespace {

// libtiff writes through a file: `write` fills it, and its bytes are returned.
Bytes WriteTiffFile(const char* mode, const std::function<void(TIFF*)>& write)
{
    std::string scratchFile = (std::filesystem::temp_directory_path() / "picswap-tiff-XXXXXX").string();
    // mkstemp creates the file and replaces the X characters in the string with its real name.
    // Only the name is needed, as TIFFOpen opens the file again.
    int fd = mkstemp(scratchFile.data());
    if (fd < 0) Fail("mkstemp");
    close(fd);
    // Declared before the file is opened by libtiff, so the scratch file is deleted on each way
    // out, including an exception from write. It refers to scratchFile, which outlives it.
    struct Remover {
        const std::string& path;
        ~Remover() { std::filesystem::remove(path); }
    } remover{scratchFile};
    {
        // The inner block closes the TIFF before the file is read back, since libtiff may write
        // its last data on closing.
        std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(scratchFile.c_str(), mode), TIFFClose);
        if (!tiff) Fail("TIFFOpen");
        write(tiff.get());
    }
    std::ifstream file(scratchFile, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Sets the tags that the page types share, and has to run before the first row is written. With 8
// rows to a strip, the 23 rows of the gradient take three strips, so decoders have to handle a
// shorter last one.
void SetTiffLayout(TIFF* t, int width, int height, int samples, int bits, int photometric)
{
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW) && TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8);
    if (!ok) Fail("TIFFSetField");
}

// By value: libtiff swaps the bytes of wider samples in place when the file's order is not the machine's.
void WriteTiffRows(TIFF* t, Bytes pixels, int height)
{
    // The row size is derived from the data, so the height must not be 0 and the pixels must fill
    // every row exactly.
    std::size_t rowBytes = pixels.size() / static_cast<std::size_t>(height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = pixels.data() + static_cast<std::size_t>(y) * rowBytes;
        if (TIFFWriteScanline(t, row, static_cast<std::uint32_t>(y), 0) < 0) Fail("TIFFWriteScanline");
    }
    // Ends the current page. Tags set after this belong to a new one, which is how EncodeTiff gets
    // several pages from one file.
    if (!TIFFWriteDirectory(t)) Fail("TIFFWriteDirectory");
}

// The samples of one pixel as the variant stores them, each 0..255.
std::vector<std::uint8_t> TiffSamples(const Rgba& p, const TiffVariant& variant)
{
    std::vector<std::uint8_t> samples =
        variant.grey ? std::vector<std::uint8_t>{p.red} : std::vector<std::uint8_t>{p.red, p.green, p.blue};
    if (variant.alpha == TiffAlpha::kAssociated) {
        // Associated alpha means colours multiplied by alpha, rounded to nearest. A value of 200
        // at alpha 128 becomes (25600 + 127) / 255 = 100.
        for (std::uint8_t& value : samples) value = static_cast<std::uint8_t>((value * p.alpha + 127) / 255);
    }
    if (variant.alpha != TiffAlpha::kNone) samples.push_back(p.alpha);
    return samples;
}

// The sample count worked out here must match what TiffSamples returns per pixel, or the rows
// would not fit the declared layout. The orientation is just recorded as a tag; the pixels are not
// turned to match.
void WriteTiffPage(TIFF* t, const TestPicture& page, const TiffVariant& variant, bool asFloat)
{
    int samples = (variant.grey ? 1 : 3) + (variant.alpha != TiffAlpha::kNone ? 1 : 0);
    SetTiffLayout(t, page.width, page.height, samples, asFloat ? 32 : 8,
                  variant.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    bool ok = TIFFSetField(t, TIFFTAG_ORIENTATION, variant.orientation) &&
              TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, asFloat ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    if (variant.alpha != TiffAlpha::kNone) {
        // Tells readers whether the extra sample is premultiplied alpha, in agreement with what
        // TiffSamples did to the colours.
        std::uint16_t kind =
            variant.alpha == TiffAlpha::kAssociated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        ok = ok && TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (!ok) Fail("TIFFSetField");
    Bytes pixels;
    for (const Rgba& p : page.pixels) {
        for (std::uint8_t value : TiffSamples(p, variant)) {
            if (!asFloat) {
                pixels.push_back(value);
                continue;
            }
            // Float samples run from 0.0 to 1.0, so 255 becomes exactly 1. The bytes are appended
            // in the machine's own order, which is what libtiff expects from its callers.
            float sample = static_cast<float>(value) / 255.0f;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&sample);
            pixels.insert(pixels.end(), bytes, bytes + sizeof sample);
        }
    }
    WriteTiffRows(t, pixels, page.height);
}

}  // namespace

Bytes EncodeTiff(const std::vector<TestPicture>& pages, const TiffVariant& variant)
{
    // Builds a libtiff mode such as "wl" for a classic little-endian file or "w8b" for a
    // big-endian BigTIFF.
    std::string mode = std::string("w") + (variant.bigTiff ? "8" : "") + (variant.bigEndian ? "b" : "l");
    return WriteTiffFile(mode.c_str(), [&](TIFF* t) {
        // The first page always has 8-bit integer samples; laterPagesFloat changes the pages after
        // it, giving a file whose pages differ in sample type.
        for (std::size_t i = 0; i < pages.size(); ++i) WriteTiffPage(t, pages[i], variant, variant.laterPagesFloat && i > 0);
    });
}

// Ink values are stored as given, with 255 for full ink, unlike the inverted Adobe forms in
// EncodeCmykJpeg.
Bytes EncodeCmykTiff(const std::vector<std::uint8_t>& ink, int width, int height)
{
    return WriteTiffFile("wl", [&](TIFF* t) {
        SetTiffLayout(t, width, height, 4, 8, PHOTOMETRIC_SEPARATED);
        if (!TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK)) Fail("TIFFSetField");
        WriteTiffRows(t, ink, height);
    });
}

// libwebp's simple lossless call may change the colour of pixels whose alpha is 0, so only pixels
// with some alpha are sure to keep their exact values.
Bytes EncodeLosslessWebp(const TestPicture& picture)
{
    Bytes bgra;
    for (const Rgba& p : picture.pixels) bgra.insert(bgra.end(), {p.blue, p.green, p.red, p.alpha});
    std::uint8_t* webp = nullptr;
    // The stride is in bytes, hence width * 4. A size of 0 signals failure; otherwise libwebp has
    // allocated the output and WebPFree must release it.
    std::size_t size = WebPEncodeLosslessBGRA(bgra.data(), picture.width, picture.height, picture.width * 4, &webp);
    if (size == 0) Fail("WebPEncodeLosslessBGRA");
    Bytes bytes(webp, webp + size);
    WebPFree(webp);
    return bytes;
}

Bytes EncodeLossyWebp(const TestPicture& picture)
{
    Bytes bgra;
    for (const Rgba& p : picture.pixels) bgra.insert(bgra.end(), {p.blue, p.green, p.red, p.alpha});
    std::uint8_t* webp = nullptr;
    std::size_t size = WebPEncodeBGRA(bgra.data(), picture.width, picture.height, picture.width * 4, 90, &webp);
    if (size == 0) Fail("WebPEncodeBGRA");
    Bytes bytes(webp, webp + size);
    WebPFree(webp);
    return bytes;
}

// Returns one named file per format variant, nearly all from the same gradient so that results can
// be compared across formats. Formats that can hold alpha get the translucent copy in several of
// the entries.
std::vector<NamedPicture> SamplePictures()
{
    TestPicture gradient = GradientPicture();
    TestPicture translucent = gradient;
    for (std::size_t i = 0; i < translucent.pixels.size(); ++i)
        translucent.pixels[i].alpha = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> grey, cmyk;
    std::vector<std::uint16_t> grey16;
    for (int y = 0; y < gradient.height; ++y) {
        for (int x = 0; x < gradient.width; ++x) {
            grey.push_back(static_cast<std::uint8_t>(4 * x + 5 * y));
            // The largest value is 1000 * 36 + 800 * 22 = 53600, which fits 16 bits. The low bytes
            // vary too, so the samples are more than widened 8-bit values.
            grey16.push_back(static_cast<std::uint16_t>(1000 * x + 800 * y));
            cmyk.insert(cmyk.end(), {static_cast<std::uint8_t>(6 * x), static_cast<std::uint8_t>(10 * y),
                                     static_cast<std::uint8_t>(255 - 6 * x), 55});
        }
    }
    IndexedPicture indexed = ToIndexed(gradient);
    std::vector<std::uint8_t> fewIndices;
    // Keeps each index within the five colours below, few enough for EncodePalettePng to choose 4
    // bits per pixel.
    for (std::uint8_t index : indexed.indices) fewIndices.push_back(index % 5);
    const std::vector<Rgba> fewColours = {{200, 10, 20}, {0, 0, 255}, {30, 220, 40}, {90, 90, 90}, {255, 255, 0}};
    // A first frame smaller than the screen and off its corner, whose 10 * 6 = 60 pixels all have
    // the transparent index, so it draws nothing visible. The second frame covers the whole
    // screen.
    GifFrame corner{3, 2, 10, 6, std::vector<std::uint8_t>(60, 4), /*transparentIndex=*/4};
    GifFrame whole{0, 0, gradient.width, gradient.height, indexed.indices};
    TestPicture page2 = gradient;
    // Reversing the pixel order turns the picture by 180 degrees, so the second page can be told
    // from the first.
    std::reverse(page2.pixels.begin(), page2.pixels.end());

    return {
        {"baseline.jpg", EncodeJpeg(gradient)},
        {"progressive.jpg", EncodeProgressiveJpeg(gradient)},
        {"grey.jpg", EncodeGreyJpeg(grey, gradient.width, gradient.height)},
        {"cmyk.jpg", EncodeCmykJpeg(cmyk, gradient.width, gradient.height, CmykStorage::kAdobeYcck)},
        {"cmyk_plain.jpg", EncodeCmykJpeg(cmyk, gradient.width, gradient.height, CmykStorage::kPlainCmyk)},
        {"rgb.png", EncodePng(gradient)},
        {"rgba.png", EncodeRgbaPng(translucent)},
        {"palette.png", EncodePalettePng(fewColours, {255, 0, 128}, fewIndices, gradient.width, gradient.height)},
        {"grey16.png", EncodeGrey16Png(grey16, gradient.width, gradient.height)},
        {"single.gif", EncodeGif(gradient)},
        {"animated.gif", EncodeGif(gradient.width, gradient.height, indexed.palette, {corner, whole})},
        {"bgr24.bmp", EncodeBmp(gradient, BmpLayout::kBgr24BottomUp)},
        {"palette8.bmp", EncodeBmp(gradient, BmpLayout::kPalette8TopDown)},
        {"bitfields16.bmp", EncodeBmp(gradient, BmpLayout::kBitFields16)},
        {"v5bitfields32.bmp", EncodeBmp(translucent, BmpLayout::kV5BitFields32)},
        {"single.tif", EncodeTiff({gradient})},
        {"multipage.tif", EncodeTiff({gradient, page2})},
        {"alpha.tif", EncodeTiff({translucent}, {.alpha = TiffAlpha::kUnassociated})},
        {"cmyk.tif", EncodeCmykTiff(cmyk, gradient.width, gradient.height)},
        {"bigtiff.tif", EncodeTiff({gradient}, {.bigTiff = true})},
        {"lossless.webp", EncodeLosslessWebp(translucent)},
        {"lossy.webp", EncodeLossyWebp(gradient)},
    };
}

// Changes the size a JPEG claims while its compressed data stays the same, so header and content
// disagree.
Bytes WithJpegSize(Bytes jpeg, int width, int height)
{
    // Walk the marker segments after SOI up to the frame header.
    for (std::size_t at = 2; at + 9 < jpeg.size();) {
        std::uint8_t marker = jpeg[at + 1];
        std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
        // These three markers are the baseline, extended and progressive frame headers. After the
        // marker come two length bytes and one precision byte, then height before width, which
        // puts them at offsets 5 and 7.
        if (marker >= 0xC0 && marker <= 0xC2) {
            jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[at + 6] = static_cast<std::uint8_t>(height);
            jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[at + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
        // The length includes its own two bytes but not the two of the marker, hence the extra 2.
        at += 2 + length;
    }
    Fail("no JPEG frame header");
}

Bytes CutInsideScan(Bytes jpeg)
{
    for (std::size_t at = 2; at + 4 < jpeg.size();) {
        if (jpeg[at + 1] == 0xDA) {  // start of scan: compressed data follows
            // Keeps the first half of what runs from this marker to the end of the file. With the
            // marker at 600 in 1000 bytes, 800 remain. In a progressive file the cut is measured
            // from the first scan.
            jpeg.resize(at + (jpeg.size() - at) / 2);
            return jpeg;
        }
        at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
    }
    Fail("no JPEG scan");
}

Bytes WithPngSize(Bytes png, std::uint32_t width, std::uint32_t height)
{
    // IHDR is the first chunk: length at 8, type at 12, width at 16, height at 20, CRC at 29.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = static_cast<std::uint8_t>(width >> (24 - 8 * i));
        png[20 + i] = static_cast<std::uint8_t>(height >> (24 - 8 * i));
    }
    // The CRC covers the 4 type bytes and 13 data bytes, so it must be recomputed after both sizes
    // are in place. Otherwise a decoder could reject the file for its checksum before looking at
    // the size.
    auto crc = static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17));
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    return png;
}

// Returns the first chunk of this type, as its offset and its whole size. The 12 is for the
// length, type and CRC fields around the data.
ByteRange FindPngChunk(const Bytes& png, std::string_view type)
{
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::size_t length = BigEndian32(png, at);
        if (std::equal(type.begin(), type.end(), png.begin() + static_cast<std::ptrdiff_t>(at + 4)))
            return {at, 12 + length};
        at += 12 + length;
    }
    Fail("no PNG chunk " + std::string(type));
}

// Rewrites the two header bytes after width and height and renews the CRC. The pixel data is not
// converted, so it may no longer fit the declared format.
Bytes WithPngDepth(Bytes png, std::uint8_t bitDepth, std::uint8_t colourType)
{
    png[24] = bitDepth;
    png[25] = colourType;
    FixPngCrc(png, 8);
    return png;
}

// Removes every chunk of this type, however many there are, and returns the bytes unchanged if
// there are none.
Bytes WithoutPngChunk(Bytes png, std::string_view type)
{
    for (std::size_t at = 8; at + 12 <= png.size();) {
        std::size_t length = BigEndian32(png, at);
        auto begin = png.begin() + static_cast<std::ptrdiff_t>(at);
        if (std::equal(type.begin(), type.end(), begin + 4)) {
            // The position is not advanced here, because the next chunk has just moved to it.
            // Adjacent chunks of the same type would otherwise be skipped.
            png.erase(begin, begin + static_cast<std::ptrdiff_t>(12 + length));
        } else {
            at += 12 + length;
        }
    }
    return png;
}

Bytes WithPngChunkAfterHeader(Bytes png, std::string_view type, const Bytes& data)
{
    Bytes chunk = MakePngChunk(type, data);
    // IHDR has to stay the first chunk, so this is the earliest place a new one can go.
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // signature 8 + IHDR 25
    return png;
}

// Adds a text chunk that is small in the file but expands to textBytes letters. The text is fed to
// zlib in pieces of 64 KiB, so it never exists in memory as a whole.
Bytes WithCompressedText(Bytes png, std::size_t textBytes)
{
    Bytes data{'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};  // keyword, its end, zlib method
    z_stream stream{};
    if (deflateInit(&stream, Z_BEST_COMPRESSION) != Z_OK) Fail("deflateInit");
    const Bytes text(std::size_t{1} << 16, 'a');
    std::uint8_t out[1 << 16];
    std::size_t left = textBytes;
    for (int result = Z_OK; result != Z_STREAM_END;) {
        std::size_t piece = std::min(left, text.size());
        stream.next_in = const_cast<std::uint8_t*>(text.data());
        stream.avail_in = static_cast<uInt>(piece);
        // Reduced before deflate is called, so that the last piece is already sent with Z_FINISH.
        // For 150000 bytes the pieces are 65536, 65536 and 18928. For 0 bytes the first, empty
        // piece finishes the stream.
        left -= piece;
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            result = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            if (result == Z_STREAM_ERROR) Fail("deflate");
            data.insert(data.end(), out, out + (sizeof out - stream.avail_out));
        } while (stream.avail_out == 0 && result != Z_STREAM_END);
    }
    deflateEnd(&stream);
    return WithPngChunkAfterHeader(std::move(png), "zTXt", data);
}

namespace {

// The 12-byte entry of `tag` in the first directory.
std::size_t TiffEntry(const Bytes& tiff, std::uint16_t tag)
{
    if (tiff.size() < 8 || tiff[0] != 'I') Fail("not a little-endian TIFF");
    std::size_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | static_cast<std::size_t>(tiff[7]) << 24;
    std::size_t count = tiff[directory] | tiff[directory + 1] << 8;
    for (std::size_t i = 0; i < count; ++i) {
        std::size_t entry = directory + 2 + 12 * i;
        if ((tiff[entry] | tiff[entry + 1] << 8) == tag) return entry;
    }
    Fail("no TIFF tag " + std::to_string(tag));
}

}  // namespace

// Overwrites a tag's value in place, in a little-endian file. The value field starts 8 bytes into
// the entry, after tag, type and count. If a tag has more values than fit in those 4 bytes, the
// field holds their offset, and that is what gets replaced.
Bytes WithTiffTag(Bytes tiff, std::uint16_t tag, std::uint32_t value)
{
    std::size_t entry = TiffEntry(tiff, tag);
    int type = tiff[entry + 2] | tiff[entry + 3] << 8;
    if (type != 3 && type != 4) Fail("TIFF tag " + std::to_string(tag) + " is no SHORT or LONG");
    // A SHORT uses just the first two bytes of the field, so the upper half of the value is
    // dropped and the other two bytes stay as they were.
    for (int i = 0; i < (type == 3 ? 2 : 4); ++i) tiff[entry + 8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return tiff;
}

// Finds the sub-blocks of the first image, with their length bytes and the closing zero included,
// but without the minimum code size before them.
ByteRange FindGifImageData(const Bytes& gif)
{
    // The top bit says whether a colour table follows, and the low three bits give its size. A low
    // part of 7 means 3 << 8 = 768 bytes, that is 256 colours.
    auto tableBytes = [](std::uint8_t packed) { return packed & 0x80 ? std::size_t{3} << ((packed & 7) + 1) : 0; };
    auto skipSubBlocks = [&](std::size_t at) {
        while (at < gif.size() && gif[at] != 0) at += 1 + gif[at];
        return at + 1;
    };
    // The header and screen descriptor take 13 bytes, and byte 10 holds the flags of the global
    // colour table.
    std::size_t at = 13 + tableBytes(gif.at(10));
    while (at < gif.size()) {
        if (gif[at] == 0x21) {
            // Skips an extension: its introducer and label are two bytes, and the rest is a chain
            // of sub-blocks like the image data.
            at = skipSubBlocks(at + 2);
        } else if (gif[at] == 0x2C) {
            std::size_t data = at + 10 + tableBytes(gif.at(at + 9)) + 1;  // past the minimum code size
            return {data, skipSubBlocks(data) - data};
        } else {
            break;
        }
    }
    Fail("no GIF image");
}

// Body of a command line tool; make supplies the pictures. Returns 2 for wrong arguments, 1 if an
// exception such as one from Fail stopped the work, and 0 otherwise. Existing files with the same
// names are replaced.
int WritePicturesTool(int argc, char** argv, std::vector<NamedPicture> (*make)())
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    try {
        std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        for (const auto& [name, bytes] : make()) {
            // The stream is a temporary, so each file is closed at the end of this statement,
            // before the next picture is written.
            std::ofstream(folder / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

}  // namespace decode_test
