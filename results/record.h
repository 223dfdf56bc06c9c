// A batch's record: the figures of each mode with where and on what they
// were made. Written as JSON and read back for comparisons.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "draw_path.h"
#include "rtl/statistics.h"

namespace app {

// One presentation: when the program handed it over and when the display
// showed it (or gave it up), in microseconds of the display's clock, and
// the display's refresh count then.
struct PresentationTime {
    // Unreported: the compositor gives no presentation times (shown time and refresh count 0).
    enum class Outcome { Skipped, Copied, Flipped, Unreported };
    std::uint64_t HandedOverUs = 0;
    std::uint64_t ShownUs = 0;
    std::uint64_t Msc = 0;
    Outcome Result = Outcome::Skipped;

    bool Shown() const { return Result == Outcome::Copied || Result == Outcome::Flipped; }

    bool operator==(const PresentationTime&) const = default;
};

// What the display did with one run's presentations (the present and wayland paths).
struct PresentationFigures {
    int Completed = 0;
    int Skipped = 0;
    int Copies = 0;
    int Flips = 0;
    std::uint64_t Refreshes = 0;  // the display's refreshes the run spanned
    std::vector<PresentationTime> Times{};  // each presentation's, in hand-over order; none in older records

    bool operator==(const PresentationFigures&) const = default;
};

struct ModeFigures;

// A mode's presentations over all its counted runs, in milliseconds.
struct PresentationSummary {
    std::size_t Presentations = 0;
    // From hand-over to showing, of those shown.
    double LatencyMedian = 0, LatencyP95 = 0, LatencyP99 = 0;
    // Between successive shown pictures of a run: their median and their
    // spread (upper minus lower quartile), the pace and its evenness; none
    // where no run showed two pictures.
    std::optional<double> IntervalMedian, IntervalSpread;
    // Shares of all presentations, 0 to 1.
    double Completed = 0, Skipped = 0, Copied = 0, Flipped = 0;
};
// None for a mode without timed presentations, or where none was shown.
std::optional<PresentationSummary> SummarisePresentations(const ModeFigures& mode);
// Whether the mode's presentations went where no time of theirs is
// reported: a compositor without presentation feedback.
bool PresentationTimesUnreported(const ModeFigures& mode);
// The value below which `share` (0 to 1) of the values lie, by nearest rank; needs a value.
double Percentile(std::vector<double> values, double share);
// Each counted run's latency median, of the runs that showed a picture: a
// run's presentations wait on each other, so the run is the unit compared.
std::vector<double> RunLatencyMedians(const ModeFigures& mode);
// A run's intervals between successive shown pictures, in milliseconds.
std::vector<double> ShownIntervals(const PresentationFigures& run);

// Whether a mode's pictures went through MIT-SHM on their way to the
// display server: a fact of its path on this display, not of the machine.
struct SharedMemoryUse {
    bool Used = false;
    std::string WhyNot;  // empty when it was used

    bool operator==(const SharedMemoryUse&) const = default;
};

// One mode's runs: a draw path (with vsync, for presentations) and a
// double-buffering setting. Each run's milliseconds in order, as the log
// shows them, and its microseconds from a monotonic clock (none in older
// records); the warm-up runs were made first and are no part of the
// figures. With the present path, each counted run's presentations too.
struct ModeFigures {
    bool DoubleBuffered = false;
    std::vector<std::int64_t> Milliseconds;
    std::vector<std::int64_t> WarmupMilliseconds;
    std::vector<std::int64_t> Microseconds;
    std::vector<std::int64_t> WarmupMicroseconds;
    DrawPath Path = DrawPath::Copy;
    bool Vsync = true;  // presentations wait for the display's refresh
    std::vector<PresentationFigures> Presentations;
    std::optional<SharedMemoryUse> SharedMemory;  // as its first counted run found it; none in older records
};

// The mode's path as tables show it: "copy", "put", "shm", "present" (with
// vsync) or "present-async".
std::string PathLabel(const ModeFigures& mode);
// What tells a mode apart from the batch's other modes; comparisons pair
// the modes of two records by it. Every setting a mode gets adds to it:
// "shm, double-buffered off".
std::string ModeKey(const ModeFigures& mode);

// The X display the figures were made on.
struct DisplayFacts {
    std::string serverVendor;
    int serverRelease = 0;
    std::string displayName;  // as the connection was made: ":0", "host:10.0"
    bool remote = false;      // reached over the network
    bool xwayland = false;
    int screenWidth = 0, screenHeight = 0, depth = 0;
    std::optional<double> refreshHz;  // none where the server gives none
    // The display offers MIT-SHM to this program (empty why-not) or not;
    // what each mode's path used is the mode's.
    bool sharedMemoryOffered = false;
    std::string sharedMemoryWhyNot;
    std::optional<std::string> windowManager;  // its _NET_WM_NAME; none without an EWMH window manager
    bool compositing = false;
};

// The Wayland compositor the wayland path's pictures went through.
struct WaylandCompositor {
    bool PresentationTime = false;    // it gives presentation feedback
    std::string Clock;                // the feedback's clock, "CLOCK_MONOTONIC"; empty without
    std::optional<double> RefreshHz;  // its output's current mode
};

// The Wayland compositor the session ran in, as it describes itself.
struct WaylandSession {
    std::string Compositor;  // its program: "sway", "kwin_wayland"; empty where it cannot be seen
    std::string Family;      // "KWin", "Mutter", "Weston", "wlroots"; empty for others
    // Its first output, and the output's current mode.
    std::string OutputName, OutputDescription;
    int OutputWidth = 0, OutputHeight = 0;
    std::optional<double> OutputRefreshHz;
    bool operator==(const WaylandSession&) const = default;
};

// The OpenGL driver the gl path's pictures went through.
struct OpenGlDriver {
    std::string Vendor;    // GL_VENDOR: "Mesa"
    std::string Renderer;  // GL_RENDERER: "llvmpipe (LLVM 15.0.6, 256 bits)"
    std::string Version;   // GL_VERSION: "OpenGL ES 3.2 Mesa 22.3.6"
};

// "1.0.0.0": the program that writes records.
std::string ProgramVersion();

struct Machine {
    DisplayFacts Display;
    std::string CpuModel;
    int LogicalCores = 0;
    // The CPUs the batch could run on, fewer than the machine's when it was
    // pinned (taskset): that changes its figures. Empty in older records.
    std::vector<int> AllowedCpus;
    std::string Kernel;  // uname's release
    std::string ProgramVersion;
    std::string BuildType;
    std::string TimeUtc;  // when the batch ended: 2026-12-16T13:45:07Z
    std::optional<WaylandCompositor> Compositor;  // none where no run took the wayland path
    std::optional<WaylandSession> Wayland;        // none where no Wayland compositor answered
    std::optional<OpenGlDriver> OpenGl;           // none where no run took the gl path
};

struct PictureFile {
    std::string Name;
    std::uint64_t Bytes = 0;
    std::string Format;  // "JPEG", "PNG"...
    int Width = 0, Height = 0;
    std::string Sha256;  // of the file's bytes, in hex
};

struct BatchReport {
    std::string Version;
    std::string ImageDir;
    int WindowWidth = 0;  // outer size: the size the pictures were scaled to
    int WindowHeight = 0;
    std::int32_t Count = 0;
    int Warmup = 0;  // runs per mode made before the figures
    // False when the batch was stopped before its last run (Ctrl+C): the
    // modes hold the runs made until then. Older records were all complete.
    bool Complete = true;
    Machine MachineFacts;
    std::vector<PictureFile> Pictures;
    std::vector<ModeFigures> Modes;

    // A run draws each of the three pictures Count times; none for a count <= 0.
    std::int64_t DrawsPerRun() const { return Count > 0 ? 3 * std::int64_t{Count} : 0; }
};

// The runs' times in milliseconds, in the order they were made: from the
// microseconds where the record has them for every run.
std::vector<double> RunTimes(const ModeFigures& mode);
// The same of the warm-up runs.
std::vector<double> WarmupTimes(const ModeFigures& mode);
// Milliseconds a draw; none for a count without draws.
std::optional<double> MsPerDraw(const BatchReport& report, double milliseconds);

// The text with U+FFFD for every byte that starts no well-formed UTF-8
// character: what JSON and SVG text must be.
std::string ValidUtf8(std::string_view text);

// The most runs a batch makes a mode, counted or warm-up (--runs, --warmup):
// a record of more is none of ours.
inline constexpr int kMostRuns = 10'000;

// The largest record read. A record is indented JSON: about 12 bytes a
// run's figure and 130 a presentation's times. At the limits on runs and
// modes the runs' figures come to 7 MiB; the rest holds 900 000
// presentations, four hours of them at 60 Hz, 1500 runs of the present path
// at the default count. Any text of this size, however it nests, parses
// within a gigabyte (ReadRecord limits how many values it holds).
inline constexpr std::size_t kMostRecordBytes = std::size_t{128} << 20;

// What is wrong with a text that should be a record, in a few words.
class RecordError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Reads what RecordJson (report.h) wrote, taking nothing on trust: every
// field of the type and within the range the program writes, else a
// RecordError naming it: "modes[1].ms[3] is -100, not a time in milliseconds".
BatchReport ReadRecord(const std::string& text);

// "The X.Org Foundation 12101007, window 1178x657, count 200": what a
// plot's title says of a batch.
std::string BatchTitle(const BatchReport& report);

// The machine's fields as "server.vendor" -> value text, for listing the ones
// that differ between two records; the time is left out.
std::vector<std::pair<std::string, std::string>> MachineFields(const Machine& machine);

}  // namespace app
