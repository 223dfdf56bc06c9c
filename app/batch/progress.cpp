/*
 * Works out and draws a batch's progress line. RunAbout gathers where the batch is, Show adds an
 * estimate of the time left, ProgressLine makes the text and ShowLine draws it over the line
 * before. Two flags steer the drawing: terminal_, set once at construction, and shown_, which
 * tells Clear whether there is a line to erase.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace app {

namespace {

// The terminal's width, so that a line never wraps: a wrapped line cannot be
// redrawn with a carriage return.
std::size_t TerminalColumns()
{
    winsize size{};
    // One column stays free, as filling the last one can make some terminals wrap. A reported
    // width of 0 or 1 is no use and falls back to 79.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
    return 79;
}

// 59 gives "59 s" and 65 gives "1 min 05 s"; minutes are not gathered into hours, so 3600 gives
// "60 min 00 s".
std::string Duration(std::chrono::seconds time)
{
    auto seconds = time.count();
    if (seconds < 60) return std::to_string(seconds) + " s";
    std::string rest = std::to_string(seconds % 60);
    return std::to_string(seconds / 60) + " min " + (rest.size() < 2 ? "0" : "") + rest + " s";
}

}  // namespace

std::string ProgressLine(const RunUnderWay& run, std::optional<std::chrono::seconds> left)
{
    std::string line = "run " + std::to_string(run.Number) + " of " + std::to_string(run.Total) + ": " + run.Mode;
    if (run.Warmup) line += ", warm-up";
    if (run.LastMilliseconds) line += "; last " + std::to_string(*run.LastMilliseconds) + " ms";
    if (left) line += "; about " + Duration(*left) + " left";
    return line;
}

RunUnderWay RunAbout(const BatchReport& report, const std::vector<PlannedRun>& runs, std::size_t number)
{
    const PlannedRun& run = runs[number];
    const ModeFigures& mode = report.Modes[run.Mode];
    // Warm-up runs come first: the latest figure is a counted one once there is one.
    const auto& figures = mode.Milliseconds.empty() ? mode.WarmupMilliseconds : mode.Milliseconds;
    std::optional<std::int64_t> last;
    if (!figures.empty()) last = figures.back();
    return {ModeKey(mode), run.Warmup, static_cast<int>(number) + 1, static_cast<int>(runs.size()), last};
}

BatchProgress::BatchProgress() : terminal_(isatty(STDERR_FILENO) == 1) {}

BatchProgress::~BatchProgress() { Clear(); }

void BatchProgress::Show(const RunUnderWay& run)
{
    if (!terminal_) return;
    auto now = std::chrono::steady_clock::now();
    if (run.Number <= 1) firstRun_ = now;
    std::optional<std::chrono::seconds> left;
    // Run 1 has no estimate, as nothing has been timed yet. Before run 4 of 10, with 6 s gone, 3
    // runs took 2 s each and the 7 to go make 14 s.
    if (int done = run.Number - 1; done > 0) {
        auto each = (now - firstRun_) / done;
        left = std::chrono::ceil<std::chrono::seconds>(each * (run.Total - done));
    }
    ShowLine(ProgressLine(run, left));
}

void BatchProgress::ShowLine(const std::string& text)
{
    if (!terminal_) return;
    // The escape sequence erases from the cursor to the line's end, or the tail of a longer line
    // before would stay.
    std::fprintf(stderr, "\r%s\033[K", text.substr(0, TerminalColumns()).c_str());
    std::fflush(stderr);
    shown_ = true;
}

void BatchProgress::Clear()
{
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

}  // namespace app
