// TIFF and BigTIFF through libtiff's RGBA interface, reading the source
// through client procedures. libtiff's messages are captured per file instead of going to stderr.
#include <tiffio.h>

#include <bit>
#include <cstdarg>
#include <cstdio>

#include "imaging/decode_formats.h"
#include "imaging/decode_rows.h"
#include "imaging/decode_source.h"
#include "rtl/shared_library.h"

namespace imaging::decoding {
namespace {

// The raster TIFFReadRGBAImage fills holds one uint32 per pixel, red in the
// low byte: in memory that is R, G, B, A only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

// libtiff, opened with the first picture that needs it (see rtl/shared_library.h).
struct TiffLibrary {
    const rtl::SharedLibrary library = DecodingLibrary(TIFF_SONAME, "TIFF");
    decltype(&TIFFClientOpenExt) ClientOpenExt = library.Find("TIFFClientOpenExt");
    decltype(&TIFFClose) Close = library.Find("TIFFClose");
    decltype(&TIFFGetField) GetField = library.Find("TIFFGetField");
    decltype(&TIFFGetFieldDefaulted) GetFieldDefaulted = library.Find("TIFFGetFieldDefaulted");
    decltype(&TIFFIsCODECConfigured) IsCODECConfigured = library.Find("TIFFIsCODECConfigured");
    decltype(&TIFFNumberOfDirectories) NumberOfDirectories = library.Find("TIFFNumberOfDirectories");
    decltype(&TIFFOpenOptionsAlloc) OpenOptionsAlloc = library.Find("TIFFOpenOptionsAlloc");
    decltype(&TIFFOpenOptionsFree) OpenOptionsFree = library.Find("TIFFOpenOptionsFree");
    decltype(&TIFFOpenOptionsSetErrorHandlerExtR) OpenOptionsSetErrorHandlerExtR =
        library.Find("TIFFOpenOptionsSetErrorHandlerExtR");
    decltype(&TIFFOpenOptionsSetWarningHandlerExtR) OpenOptionsSetWarningHandlerExtR =
        library.Find("TIFFOpenOptionsSetWarningHandlerExtR");
    decltype(&TIFFRGBAImageOK) RGBAImageOK = library.Find("TIFFRGBAImageOK");
    decltype(&TIFFReadDirectory) ReadDirectory = library.Find("TIFFReadDirectory");
    decltype(&TIFFReadRGBAImageOriented) ReadRGBAImageOriented = library.Find("TIFFReadRGBAImageOriented");
    decltype(&TIFFSetDirectory) SetDirectory = library.Find("TIFFSetDirectory");
};

const TiffLibrary& Libtiff() { return rtl::FunctionsOf<TiffLibrary>(); }

// What libtiff reads from: the source through a reader, and the last error.
struct TiffFile {
    explicit TiffFile(PictureSource& source) : reader(source) {}

    SourceReader reader;
    std::string lastError = "unknown error";

    static tmsize_t Read(thandle_t handle, void* into, tmsize_t length)
    {
        if (length <= 0) return 0;
        SourceReader& reader = static_cast<TiffFile*>(handle)->reader;
        return static_cast<tmsize_t>(reader.Read(into, static_cast<std::size_t>(length)));
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        SourceReader& reader = static_cast<TiffFile*>(handle)->reader;
        std::uint64_t base = whence == SEEK_CUR ? reader.Position() : whence == SEEK_END ? reader.Source().Size() : 0;
        reader.Seek(base + offset);  // reads past the end simply return nothing
        return reader.Position();
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<TiffFile*>(handle)->reader.Source().Size(); }
    // Never mapped: libtiff reads what it needs, and a file that shrinks cannot pull the ground from under it.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    static int KeepError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
    {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        static_cast<TiffFile*>(user)->lastError = module ? std::string(module) + ": " + text : text;
        return 1;  // handled: nothing reaches the process-wide handlers
    }
    static int IgnoreWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }
};

struct TiffOptionsFreer {
    void operator()(TIFFOpenOptions* options) const { Libtiff().OpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { Libtiff().Close(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// libtiff's RGBA reader hands colours over premultiplied by their alpha, but
// for one layout: 8-bit grey with unassociated alpha comes out as stored.
AlphaKind RasterAlphaKind(TIFF* tiff)
{
    std::uint16_t photometric = 0, bitsPerSample = 1, samplesPerPixel = 1, extraCount = 0;
    std::uint16_t* extraKinds = nullptr;
    Libtiff().GetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    Libtiff().GetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    Libtiff().GetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel);
    Libtiff().GetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraKinds);
    bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    bool unassociated = extraCount == 1 && extraKinds && extraKinds[0] == EXTRASAMPLE_UNASSALPHA;
    return grey && bitsPerSample == 8 && samplesPerPixel == 2 && unassociated ? AlphaKind::kStraight
                                                                              : AlphaKind::kPremultiplied;
}

// A directory's size, and why its pixels cannot be read ("" when they can).
struct Frame {
    int width = 0;
    int height = 0;
    std::string problem;
};

class TiffDecoder final : public PictureDecoder {
public:
    explicit TiffDecoder(Source source) : source_(std::move(source)), file_(*source_)
    {
        Open();
        ReadFrames();
    }
    // libtiff keeps a pointer to file_.
    TiffDecoder(const TiffDecoder&) = delete;
    TiffDecoder& operator=(const TiffDecoder&) = delete;

    int FrameCount() const override { return static_cast<int>(frames_.size()); }
    int FrameWidth(int index) const override { return ReadableFrame(index).width; }
    int FrameHeight(int index) const override { return ReadableFrame(index).height; }

    void DecodeFrame(int index, Bitmap& target) override
    {
        CheckTargetSize(target, FrameWidth(index), FrameHeight(index));
        SelectDirectory(index);
        // The pixels as stored, first row first, like every other format: libtiff is asked for the file's own
        // orientation, so it turns nothing. (Asked for top-left, it mends orientations 2-4 but only flips 5-8,
        // which need a quarter turn too.)
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        Libtiff().GetFieldDefaulted(tiff_.get(), TIFFTAG_ORIENTATION, &orientation);
        // The raster is written packed from the bitmap's first byte (the bitmap holds at least that much), then
        // spread out to the pitch: no second buffer the size of the picture.
        auto* raster = reinterpret_cast<std::uint32_t*>(target.Row(0));
        if (!Libtiff().ReadRGBAImageOriented(tiff_.get(), static_cast<std::uint32_t>(target.Width()),
                                             static_cast<std::uint32_t>(target.Height()), raster, orientation,
                                             /*stop_on_error=*/1)) {
            Fail("pixel data");
        }
        SpreadPackedRows(target.View());
        AlphaKind alpha = RasterAlphaKind(tiff_.get());
        for (int y = 0; y < target.Height(); ++y) {
            SwapRedAndBlue(target.Row(y), target.Width());
            FlattenOverBlack(target.Row(y), target.Width(), alpha);
        }
    }

private:
    [[noreturn]] void Fail(const char* what) const { ThrowInvalidStream(*source_, Problem(what)); }
    std::string Problem(const char* what) const { return std::string("TIFF ") + what + ": " + file_.lastError; }

    void Open()
    {
        std::unique_ptr<TIFFOpenOptions, TiffOptionsFreer> options(Libtiff().OpenOptionsAlloc());
        if (!options) throw rtl::EOutOfResources("Cannot start a TIFF decoder");
        Libtiff().OpenOptionsSetErrorHandlerExtR(options.get(), &TiffFile::KeepError, &file_);
        Libtiff().OpenOptionsSetWarningHandlerExtR(options.get(), &TiffFile::IgnoreWarning, &file_);
        tiff_.reset(Libtiff().ClientOpenExt("picture", "r", &file_, &TiffFile::Read, &TiffFile::Write, &TiffFile::Seek,
                                            &TiffFile::Close, &TiffFile::Size, &TiffFile::Map, &TiffFile::Unmap,
                                            options.get()));
        if (!tiff_) Fail("header");
    }

    // Only the first frame is drawn, so only the first directory must be
    // readable for the file to open; what is wrong with a later one is kept
    // and raised when that frame is asked for. Directories are read one after
    // another: selecting each by its number walks the chain from the first
    // every time, minutes for a file of many small ones.
    void ReadFrames()
    {
        tdir_t count = Libtiff().NumberOfDirectories(tiff_.get());
        SelectDirectory(0);
        frames_.push_back(CurrentFrame());
        if (!frames_.front().problem.empty()) ThrowInvalidStream(frames_.front().problem);
        for (tdir_t index = 1; index < count; ++index) {
            if (!Libtiff().ReadDirectory(tiff_.get())) {
                // The chain breaks here: neither this directory nor any after it can be reached.
                frames_.resize(count, Frame{0, 0, Problem("directory")});
                return;
            }
            frames_.push_back(CurrentFrame());
        }
    }

    Frame CurrentFrame() const
    {
        std::uint32_t width = 0, height = 0;
        if (!Libtiff().GetField(tiff_.get(), TIFFTAG_IMAGEWIDTH, &width) ||
            !Libtiff().GetField(tiff_.get(), TIFFTAG_IMAGELENGTH, &height)) {
            return {0, 0, Problem("directory without a size")};
        }
        if (width == 0 || height == 0) {
            return {0, 0, "TIFF header declares " + std::to_string(width) + " x " + std::to_string(height) + " pixels"};
        }
        if (width > INT32_MAX || height > INT32_MAX) return {0, 0, "TIFF size out of range"};
        char reason[1024] = "";
        if (!Libtiff().RGBAImageOK(tiff_.get(), reason)) return {0, 0, std::string("TIFF: ") + reason};
        // libtiff opens a directory whose compression it has no codec for and fails only on its pixels.
        std::uint16_t compression = COMPRESSION_NONE;
        Libtiff().GetFieldDefaulted(tiff_.get(), TIFFTAG_COMPRESSION, &compression);
        if (!Libtiff().IsCODECConfigured(compression))
            return {0, 0, "TIFF compression " + std::to_string(compression) + " is not supported"};
        return {static_cast<int>(width), static_cast<int>(height), ""};
    }

    void SelectDirectory(int index)
    {
        if (!Libtiff().SetDirectory(tiff_.get(), static_cast<tdir_t>(index))) Fail("directory");
    }

    const Frame& ReadableFrame(int index) const
    {
        CheckFrameIndex(index, FrameCount());
        const Frame& frame = frames_[static_cast<std::size_t>(index)];
        if (!frame.problem.empty()) ThrowInvalidStream(frame.problem);
        return frame;
    }

    Source source_;
    TiffFile file_;  // outlives tiff_, which reads through it and reports into it until closed
    TiffHandle tiff_;
    std::vector<Frame> frames_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenTiff(Source source)
{
    return std::make_unique<TiffDecoder>(std::move(source));
}

}  // namespace imaging::decoding
