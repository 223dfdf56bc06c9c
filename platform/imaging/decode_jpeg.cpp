// JPEG through libjpeg-turbo's libjpeg interface, decoded straight into the
// bitmap. TurboJPEG's simpler interface stops at any warning or at none and
// does not say which warning it was; this one hears each warning by its code,
// so a harmless one (stray bytes before a marker) does not refuse the file
// while one that means pixels were made up (data cut short) does.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

#include "imaging/decode_formats.h"
#include "imaging/decode_source.h"
#include "rtl/shared_library.h"

namespace imaging::decoding {
namespace {

// libjpeg, opened with the first picture that needs it (see rtl/shared_library.h).
struct JpegLibrary {
    const rtl::SharedLibrary library = DecodingLibrary(JPEG_SONAME, "JPEG");
    decltype(&jpeg_CreateDecompress) CreateDecompress = library.Find("jpeg_CreateDecompress");
    decltype(&jpeg_destroy_decompress) destroy_decompress = library.Find("jpeg_destroy_decompress");
    decltype(&jpeg_read_header) read_header = library.Find("jpeg_read_header");
    decltype(&jpeg_read_scanlines) read_scanlines = library.Find("jpeg_read_scanlines");
    decltype(&jpeg_resync_to_restart) resync_to_restart = library.Find("jpeg_resync_to_restart");
    decltype(&jpeg_start_decompress) start_decompress = library.Find("jpeg_start_decompress");
    decltype(&jpeg_std_error) std_error = library.Find("jpeg_std_error");
};

const JpegLibrary& Libjpeg() { return rtl::FunctionsOf<JpegLibrary>(); }

// A crafted progressive file can hold thousands of tiny scans, each a pass
// over the whole picture; real ones have about ten.
constexpr int kMaxScans = 500;

// Everything libjpeg works with during one pass over a file, in one place so
// its callbacks find it through client_data. libjpeg reports a fatal error by
// calling error_exit, which must not return: it jumps back to the setjmp in
// one of the small functions below. Those hold nothing that needs destroying,
// and only libjpeg's C frames and the callbacks lie between them and the jump.
struct JpegSession {
    explicit JpegSession(PictureSource& source) : reader(source) {}

    // First: a session exists only once libjpeg is open, so destroying one can always call it.
    const JpegLibrary& library = Libjpeg();
    jpeg_decompress_struct info{};
    jpeg_source_mgr source{};
    SourceReader reader;
    jpeg_error_mgr errors{};
    jpeg_progress_mgr progress{};
    std::jmp_buf escape{};
    char message[JMSG_LENGTH_MAX] = "";
};

JpegSession& SessionOf(j_common_ptr common) { return *static_cast<JpegSession*>(common->client_data); }
JpegSession& SessionOf(j_decompress_ptr info) { return SessionOf(reinterpret_cast<j_common_ptr>(info)); }

[[noreturn]] void Escape(JpegSession& session) { std::longjmp(session.escape, 1); }

void OnError(j_common_ptr common)
{
    JpegSession& session = SessionOf(common);
    common->err->format_message(common, session.message);
    Escape(session);
}

// Warnings that leave every pixel as the file holds it: bytes skipped while
// looking for the next marker (the entropy decoder had all the data it
// needed, or it would have warned that it hit the marker), and metadata
// libjpeg reads past (an unknown JFIF revision, a broken ICC profile, an
// unknown Adobe transform code, which leaves the standard's default).
bool IsHarmless(int warning)
{
    return warning == JWRN_EXTRANEOUS_DATA || warning == JWRN_JFIF_MAJOR || warning == JWRN_BOGUS_ICC ||
           warning == JWRN_ADOBE_XFORM;
}

// Any other warning means the data is damaged and libjpeg filled in what was
// missing (typically "Premature end of JPEG file"); finishing would show the
// made-up rest as if it were the picture, so decoding stops there.
void OnMessage(j_common_ptr common, int level)
{
    if (level >= 0) return;  // trace output, not a warning
    if (IsHarmless(common->err->msg_code)) {
        ++common->err->num_warnings;
        return;
    }
    OnError(common);
}

void OnProgress(j_common_ptr common)
{
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    if (info->input_scan_number <= kMaxScans) return;
    JpegSession& session = SessionOf(common);
    std::snprintf(session.message, sizeof session.message, "Progressive JPEG image has more than %d scans",
                  kMaxScans);
    Escape(session);
}

// The source manager: libjpeg takes the reader's pieces as they come.
void StartSource(j_decompress_ptr) {}
void EndSource(j_decompress_ptr) {}

boolean FillSource(j_decompress_ptr info)
{
    JpegSession& session = SessionOf(info);
    std::span<const std::uint8_t> piece = session.reader.ReadPiece();
    if (piece.empty()) {
        // What libjpeg's own sources do at the end: warn (OnMessage stops there), and hand over an end marker.
        static const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
        WARNMS(info, JWRN_JPEG_EOF);
        session.source.next_input_byte = kEndOfImage;
        session.source.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    session.source.next_input_byte = piece.data();
    session.source.bytes_in_buffer = piece.size();
    return TRUE;
}

void SkipSource(j_decompress_ptr info, long count)
{
    JpegSession& session = SessionOf(info);
    jpeg_source_mgr& source = session.source;
    if (count <= 0) return;
    auto skip = static_cast<std::size_t>(count);
    if (skip <= source.bytes_in_buffer) {
        source.next_input_byte += skip;
        source.bytes_in_buffer -= skip;
        return;
    }
    session.reader.Seek(session.reader.Position() + (skip - source.bytes_in_buffer));
    source.bytes_in_buffer = 0;  // the next read fills from there
}

// The two calls into libjpeg; each false after a fatal error, the reason in
// the session's message.
bool ReadHeader(JpegSession& session)
{
    if (setjmp(session.escape)) return false;
    Libjpeg().CreateDecompress(&session.info, JPEG_LIB_VERSION, sizeof session.info);
    session.source.init_source = StartSource;
    session.source.fill_input_buffer = FillSource;
    session.source.skip_input_data = SkipSource;
    session.source.resync_to_restart = Libjpeg().resync_to_restart;
    session.source.term_source = EndSource;
    session.info.src = &session.source;
    Libjpeg().read_header(&session.info, TRUE);
    return true;
}

bool ReadRows(JpegSession& session, J_COLOR_SPACE outputSpace, JSAMPARRAY rows)
{
    if (setjmp(session.escape)) return false;
    jpeg_decompress_struct& info = session.info;
    info.out_color_space = outputSpace;
    Libjpeg().start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        Libjpeg().read_scanlines(&info, rows + info.output_scanline, info.output_height - info.output_scanline);
    }
    // Nothing after the last row can change a pixel, so the rest of the file
    // (up to the end marker) is not read.
    return true;
}

// Destroying a decompressor that was never created, or failed halfway, is safe: its memory pool is null.
struct JpegSessionDeleter {
    void operator()(JpegSession* session) const
    {
        session->library.destroy_decompress(&session->info);
        delete session;
    }
};

// One pass over the source from its start: the header is read on construction.
class JpegReader {
public:
    explicit JpegReader(PictureSource& source) : session_(new JpegSession(source))
    {
        jpeg_decompress_struct& info = session_->info;
        info.err = Libjpeg().std_error(&session_->errors);
        session_->errors.error_exit = OnError;
        session_->errors.emit_message = OnMessage;
        info.client_data = session_.get();
        session_->progress.progress_monitor = OnProgress;
        if (!ReadHeader(*session_)) Fail("JPEG header");
        info.progress = &session_->progress;  // after jpeg_create_decompress, which clears the struct
    }

    const jpeg_decompress_struct& Info() const { return session_->info; }

    // Four bytes a pixel into `target`, which has the picture's size.
    void ReadPixels(Bitmap& target, J_COLOR_SPACE outputSpace)
    {
        std::vector<JSAMPROW> rows(static_cast<std::size_t>(target.Height()));
        for (int y = 0; y < target.Height(); ++y) rows[static_cast<std::size_t>(y)] = target.Row(y);
        if (!ReadRows(*session_, outputSpace, rows.data())) Fail("JPEG");
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        ThrowInvalidStream(session_->reader.Source(), std::string(what) + ": " + session_->message);
    }

    // On the heap, as libjpeg keeps pointers into it; destroyed by the deleter
    // even when the constructor fails.
    std::unique_ptr<JpegSession, JpegSessionDeleter> session_;
};

// CMYK comes out as the file stores it. Adobe's applications, which write
// nearly all CMYK JPEGs and mark them with their APP14 segment, store it
// inverted (255 = no ink); a file without that segment stores plain ink
// (0 = none). Without a colour profile, each colour is what its own ink and
// the black ink leave of white:
//   red = 255 * (1 - C) * (1 - K)    with C and K in 0..1 of plain ink,
// which for inverted values C', K' in 0..255 is red = C' * K' / 255 (green
// from M, blue from Y likewise), rounded to nearest.
void CmykToBgrx(std::uint8_t* pixel, int width, bool inkInverted)
{
    const unsigned toInverted = inkInverted ? 0 : 255;  // x ^ 255 == 255 - x for a byte
    for (int x = 0; x < width; ++x, pixel += 4) {
        unsigned cyan = pixel[0] ^ toInverted, magenta = pixel[1] ^ toInverted, yellow = pixel[2] ^ toInverted,
                 black = pixel[3] ^ toInverted;
        pixel[0] = static_cast<std::uint8_t>((yellow * black + 127) / 255);
        pixel[1] = static_cast<std::uint8_t>((magenta * black + 127) / 255);
        pixel[2] = static_cast<std::uint8_t>((cyan * black + 127) / 255);
        pixel[3] = 255;
    }
}

bool IsCmyk(J_COLOR_SPACE space) { return space == JCS_CMYK || space == JCS_YCCK; }

class JpegDecoder final : public SingleFrameDecoder {
public:
    JpegDecoder(Source source, int width, int height) : SingleFrameDecoder(width, height), source_(std::move(source))
    {
    }

protected:
    void DecodePixels(Bitmap& target) override
    {
        JpegReader reader(*source_);
        bool cmyk = IsCmyk(reader.Info().jpeg_color_space);
        // BGRA, not BGRX: libjpeg-turbo promises 255 in the fourth byte only for the former.
        // CMYK needs four bytes a pixel too, so it is decoded in place and converted row by row.
        reader.ReadPixels(target, cmyk ? JCS_CMYK : JCS_EXT_BGRA);
        if (cmyk) {
            bool inkInverted = reader.Info().saw_Adobe_marker;
            for (int y = 0; y < Height(); ++y) CmykToBgrx(target.Row(y), Width(), inkInverted);
        }
    }

private:
    Source source_;
};

}  // namespace

std::unique_ptr<PictureDecoder> OpenJpeg(Source source)
{
    int width = 0, height = 0;
    {
        JpegReader reader(*source);
        const jpeg_decompress_struct& info = reader.Info();
        J_COLOR_SPACE space = info.jpeg_color_space;
        // libjpeg would find out only when decoding starts, after the caller has let its old picture go.
        if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB && !IsCmyk(space)) {
            ThrowInvalidStream("JPEG with " + std::to_string(info.num_components) + " components is not supported");
        }
        width = static_cast<int>(info.image_width);
        height = static_cast<int>(info.image_height);
    }
    RequirePositiveSize(width, height, "JPEG");
    return std::make_unique<JpegDecoder>(std::move(source), width, height);
}

}  // namespace imaging::decoding
