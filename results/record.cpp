/*
 * Turns a batch report and its summary into the JSON record, and derives the figures and labels
 * that summaries, comparisons and plots share. RecordObject assembles the record from one helper
 * per part, with ModeJson joining a mode's raw runs to its summary. Text that may hold odd bytes
 * goes through ValidUtf8 on the way in. The functions on presentations work from the times stored
 * in each run, and MachineFields reuses the record's machine part as flat pairs of name and value.
 */
#include "record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "record_json.h"
#include "verdict.h"
#include "wording.h"

namespace app {

namespace {

// The length of the well-formed UTF-8 character `text` starts with, or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8CharacterLength(std::string_view text)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and upset the
    // comparisons below. `text` must not be empty.
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    // The bytes 0x80 to 0xBF only continue a character and 0xF8 upwards start none, so both give
    // 0.
    std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() < length) return 0;
    // Keeps the lead byte's payload bits, to which each following byte adds six. E2 82 AC starts
    // with 2, becomes 0x82 and ends as 0x20AC.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is refused as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// The JSON library throws by default when it dumps a string that is not UTF-8, so text from the
// system is made valid before it is stored. Both branches are wrapped in Json because the
// conditional needs one type.
Json Optional(const std::optional<std::string>& text) { return text ? Json(ValidUtf8(*text)) : Json(nullptr); }

// An absent compositor is null as a whole. The clock is null when presentation times are not
// offered, whatever the field holds.
Json CompositorJson(const std::optional<WaylandCompositor>& compositor)
{
    if (!compositor) return nullptr;
    return {{"presentation_time", compositor->PresentationTime},
            {"clock", compositor->PresentationTime ? Json(compositor->Clock) : Json(nullptr)},
            {"refresh_hz", compositor->RefreshHz ? Json(*compositor->RefreshHz) : Json(nullptr)}};
}

Json OpenGlJson(const std::optional<OpenGlDriver>& driver)
{
    if (!driver) return nullptr;
    return {{"vendor", ValidUtf8(driver->Vendor)},
            {"renderer", ValidUtf8(driver->Renderer)},
            {"version", ValidUtf8(driver->Version)}};
}

// For facts where an empty string means unknown, so that readers see null and not an empty name.
Json NullIfEmpty(const std::string& text) { return text.empty() ? Json(nullptr) : Json(ValidUtf8(text)); }

Json WaylandSessionJson(const std::optional<WaylandSession>& session)
{
    if (!session) return nullptr;
    return {{"compositor", NullIfEmpty(session->Compositor)},
            {"family", NullIfEmpty(session->Family)},
            {"output",
             {{"name", NullIfEmpty(session->OutputName)},
              {"description", NullIfEmpty(session->OutputDescription)},
              {"width", session->OutputWidth},
              {"height", session->OutputHeight},
              {"refresh_hz", session->OutputRefreshHz ? Json(*session->OutputRefreshHz) : Json(nullptr)}}}};
}

// Serves both the record and MachineFields: a key added here also turns up among the machine's
// fields unless it is erased there.
Json MachineJson(const Machine& machine)
{
    const DisplayFacts& display = machine.Display;
    return {
        {"server", {{"vendor", ValidUtf8(display.serverVendor)}, {"release", display.serverRelease}}},
        {"display", {{"name", ValidUtf8(display.displayName)}, {"remote", display.remote}}},
        {"session", display.xwayland ? "Xwayland" : "X11"},
        {"screen",
         {{"width", display.screenWidth},
          {"height", display.screenHeight},
          {"depth", display.depth},
          {"refresh_hz", display.refreshHz ? Json(*display.refreshHz) : Json(nullptr)}}},
        {"shared_memory_offered",
         {{"offered", display.sharedMemoryOffered},
          {"why_not", display.sharedMemoryOffered ? Json(nullptr) : Json(ValidUtf8(display.sharedMemoryWhyNot))}}},
        {"window_manager", Optional(display.windowManager)},
        {"compositing_manager", display.compositing},
        {"cpu",
         {{"model", ValidUtf8(machine.CpuModel)},
          {"logical_cores", machine.LogicalCores},
          {"allowed", machine.AllowedCpus.empty() ? Json(nullptr) : Json(machine.AllowedCpus)}}},
        {"kernel", ValidUtf8(machine.Kernel)},
        {"program", {{"version", machine.ProgramVersion}, {"build_type", machine.BuildType}}},
        {"time_utc", machine.TimeUtc},
        {"wayland_compositor", CompositorJson(machine.Compositor)},
        {"wayland_session", WaylandSessionJson(machine.Wayland)},
        {"opengl", OpenGlJson(machine.OpenGl)},
    };
}

Json PicturesJson(const std::vector<PictureFile>& pictures)
{
    // An explicit array, so that a batch without pictures records an empty list; a default Json
    // would stay null.
    Json list = Json::array();
    for (const PictureFile& picture : pictures)
        list.push_back({{"name", ValidUtf8(picture.Name)},
                        {"bytes", picture.Bytes},
                        {"format", picture.Format},
                        {"width", picture.Width},
                        {"height", picture.Height},
                        {"sha256", picture.Sha256}});
    return list;
}

std::vector<double> AsDoubles(const std::vector<std::int64_t>& figures) { return {figures.begin(), figures.end()}; }

// Times from the microseconds where every run has them.
std::vector<double> Times(const std::vector<std::int64_t>& milliseconds,
                          const std::vector<std::int64_t>& microseconds)
{
    // Lists of different length mean that some run lacks its microseconds, and then the whole
    // milliseconds are used for all runs, so one list never mixes two precisions. Otherwise 1234
    // µs becomes 1.234 ms.
    if (microseconds.size() != milliseconds.size()) return AsDoubles(milliseconds);
    std::vector<double> times;
    for (std::int64_t each : microseconds) times.push_back(static_cast<double>(each) / 1000);
    return times;
}

// Each presentation as [handed over µs, shown µs, refresh count, outcome]: compact, as a run has hundreds.
Json TimesJson(const std::vector<PresentationTime>& times)
{
    // The outcome's number is the index into kOutcomeNames, so the enumeration and that table have
    // to keep the same order.
    Json list = Json::array();
    for (const PresentationTime& time : times)
        list.push_back(Json::array(
            {time.HandedOverUs, time.ShownUs, time.Msc, kOutcomeNames[static_cast<int>(time.Result)]}));
    return list;
}

Json PresentationsJson(const std::vector<PresentationFigures>& runs)
{
    // The list gets one entry per run in the runs' order, which lets the second loop add the times
    // by index. A run without times has no "times" key, not an empty list.
    Json list = Json::array();
    for (const PresentationFigures& run : runs)
        list.push_back({{"completed", run.Completed},
                        {"skipped", run.Skipped},
                        {"copies", run.Copies},
                        {"flips", run.Flips},
                        {"refreshes", run.Refreshes}});
    // Each presentation's times where they were taken.
    for (std::size_t run = 0; run < runs.size(); ++run)
        if (!runs[run].Times.empty()) list[run]["times"] = TimesJson(runs[run].Times);
    return list;
}

// Derived from the times, for readers of the record; not read back.
Json PresentationSummaryJson(const PresentationSummary& shown)
{
    // The interval figures are null when no run showed two pictures, as there is then nothing to
    // measure between.
    return {{"presentations", shown.Presentations},
            {"latency_ms", {{"median", shown.LatencyMedian}, {"p95", shown.LatencyP95}, {"p99", shown.LatencyP99}}},
            {"interval_ms",
             {{"median", shown.IntervalMedian ? Json(*shown.IntervalMedian) : Json(nullptr)},
              {"spread", shown.IntervalSpread ? Json(*shown.IntervalSpread) : Json(nullptr)}}},
            {"shares",
             {{"completed", shown.Completed},
              {"skipped", shown.Skipped},
              {"copied", shown.Copied},
              {"flipped", shown.Flipped}}}};
}

Json ModeJson(const ModeFigures& mode, const ModeSummary& summary)
{
    Json json = {{"path", DrawPathName(mode.Path)}};
    // Written only for paths that take the setting, by the same test PathLabel uses, so the record
    // does not suggest a choice where there is none.
    if (TakesVsync(mode.Path)) json["vsync"] = mode.Vsync;
    json["double_buffered"] = mode.DoubleBuffered;
    json["warmup_ms"] = mode.WarmupMilliseconds;
    json["ms"] = mode.Milliseconds;
    json["warmup_us"] = mode.WarmupMicroseconds;
    json["us"] = mode.Microseconds;
    if (IsPresentation(mode.Path)) json["presentations"] = PresentationsJson(mode.Presentations);
    if (summary.Presentations) json["presentation_summary"] = PresentationSummaryJson(*summary.Presentations);
    if (mode.SharedMemory)
        json["shared_memory"] = {
            {"used", mode.SharedMemory->Used},
            {"why_not", mode.SharedMemory->Used ? Json(nullptr) : Json(ValidUtf8(mode.SharedMemory->WhyNot))}};
    // A mode without summarised times keeps its settings and raw lists but has none of the keys
    // below. When Times is set, MedianInterval must be set too, as it is read without a check.
    if (!summary.Times) return json;
    const rtl::Summary& times = *summary.Times;
    json["median"] = times.median;
    json["median_ci95"] = {summary.MedianInterval->low, summary.MedianInterval->high};
    json["lower_quartile"] = times.lowerQuartile;
    json["upper_quartile"] = times.upperQuartile;
    json["median_absolute_deviation"] = times.medianAbsoluteDeviation;
    json["min"] = times.min;
    json["max"] = times.max;
    json["mean"] = times.mean;
    json["standard_deviation"] = times.standardDeviation;
    json["unsteady"] = summary.Unsteady;
    json["ms_per_draw"] = summary.MsPerDraw ? Json(RoundedToFourDecimals(*summary.MsPerDraw)) : Json(nullptr);
    json["megapixels_per_s"] = summary.MegapixelsPerSecond;
    return json;
}

// Adds a pair for each value that is not an object, its name the keys joined by dots: a width of
// 1920 inside "screen" becomes "screen.width" and "1920". Lists are not entered but written as
// JSON text, strings lose their quotes, and an object without keys adds nothing.
void Flatten(const Json& json, const std::string& path, std::vector<std::pair<std::string, std::string>>& fields)
{
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) Flatten(value, path.empty() ? key : path + "." + key, fields);
        return;
    }
    fields.emplace_back(path, json.is_string() ? json.get<std::string>() : json.dump());
}

}  // namespace

// Copies well-formed characters and puts U+FFFD in place of each byte that starts none. A
// three-byte character cut after two bytes therefore gives two replacements. At least one byte is
// taken each time round, so the loop ends.
std::string ValidUtf8(std::string_view text)
{
    std::string valid;
    while (!text.empty()) {
        std::size_t length = Utf8CharacterLength(text);
        valid.append(length ? text.substr(0, length) : "\xEF\xBF\xBD");
        text.remove_prefix(length ? length : 1);
    }
    return valid;
}

std::string PathLabel(const ModeFigures& mode)
{
    std::string label = DrawPathName(mode.Path);
    if (TakesVsync(mode.Path) && !mode.Vsync) label += "-async";
    return label;
}

// Names a mode in the record's plots and comparisons. The comma matters: the plot breaks a
// column's label at each one.
std::string ModeKey(const ModeFigures& mode)
{
    return PathLabel(mode) + ", double-buffered " + OnOff(mode.DoubleBuffered);
}

std::vector<double> RunTimes(const ModeFigures& mode) { return Times(mode.Milliseconds, mode.Microseconds); }

std::vector<double> WarmupTimes(const ModeFigures& mode)
{
    return Times(mode.WarmupMilliseconds, mode.WarmupMicroseconds);
}

// `values` must hold at least one figure. It is taken by value because it is sorted here, and
// callers keep their own order.
double Percentile(std::vector<double> values, double share)
{
    // Nearest rank: the smallest value with at least `share` of them at or below it.
    std::sort(values.begin(), values.end());
    // With 30 values and a share of 0.95 the product is 28.5, so the 29th smallest is returned.
    // The clamp below keeps the rank inside the list, for instance for a share of 0.
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

// Gives one interval fewer than the pictures shown, and none for a single one. Presentations that
// were not shown are passed over, so the gap spans them: shown at 16000 µs and next at 50000 µs
// gives 34 ms.
std::vector<double> ShownIntervals(const PresentationFigures& run)
{
    std::vector<double> intervals;
    std::optional<std::uint64_t> previous;
    for (const PresentationTime& time : run.Times) {
        if (!time.Shown()) continue;
        // Converted before subtracting: with unsigned numbers an earlier time after a later one
        // would wrap round to a huge figure.
        if (previous) intervals.push_back((static_cast<double>(time.ShownUs) - static_cast<double>(*previous)) / 1000);
        previous = time.ShownUs;
    }
    return intervals;
}

// Pools the presentations of the mode's runs. Latencies come from the shown ones, while the shares
// count against every presentation, shown or not.
std::optional<PresentationSummary> SummarisePresentations(const ModeFigures& mode)
{
    PresentationSummary summary;
    std::vector<double> latencies, intervals;
    // Indexed by the outcome's number: 0 skipped, 1 copied, 2 flipped. The fourth counts towards
    // the total but has no share, so skipped and completed need not add up to 1: counts of 2, 3, 4
    // and 1 give 0.2 and 0.7.
    std::size_t outcomes[4] = {};
    for (const PresentationFigures& run : mode.Presentations) {
        for (const PresentationTime& time : run.Times) {
            ++outcomes[static_cast<int>(time.Result)];
            if (time.Shown())
                latencies.push_back((static_cast<double>(time.ShownUs) - static_cast<double>(time.HandedOverUs)) / 1000);
        }
        std::vector<double> runIntervals = ShownIntervals(run);
        intervals.insert(intervals.end(), runIntervals.begin(), runIntervals.end());
    }
    // Without a shown picture there is no median, and Percentile needs at least one value.
    // Returning here also keeps the total below from being 0.
    if (latencies.empty()) return std::nullopt;
    summary.Presentations = outcomes[0] + outcomes[1] + outcomes[2] + outcomes[3];
    summary.LatencyMedian = rtl::Median(latencies);
    summary.LatencyP95 = Percentile(latencies, 0.95);
    summary.LatencyP99 = Percentile(latencies, 0.99);
    if (!intervals.empty()) {
        rtl::Summary pace = rtl::Summarise(intervals);
        summary.IntervalMedian = pace.median;
        summary.IntervalSpread = pace.upperQuartile - pace.lowerQuartile;
    }
    // Reads summary.Presentations when called, so the total has to be set before the first share
    // is taken.
    auto share = [&](std::size_t count) { return static_cast<double>(count) / summary.Presentations; };
    summary.Skipped = share(outcomes[0]);
    summary.Copied = share(outcomes[1]);
    summary.Flipped = share(outcomes[2]);
    summary.Completed = share(outcomes[1] + outcomes[2]);
    return summary;
}

// Runs without a shown picture are left out, so positions here need not match those in
// mode.Presentations.
std::vector<double> RunLatencyMedians(const ModeFigures& mode)
{
    std::vector<double> medians;
    for (const PresentationFigures& run : mode.Presentations) {
        ModeFigures single;
        single.Presentations = {run};
        if (auto shown = SummarisePresentations(single)) medians.push_back(shown->LatencyMedian);
    }
    return medians;
}

bool PresentationTimesUnreported(const ModeFigures& mode)
{
    // True takes at least one recorded time and no outcome other than Unreported. A mode without
    // times gives false, which keeps "nothing was timed" apart from "nothing was reported".
    bool any = false;
    for (const PresentationFigures& run : mode.Presentations)
        for (const PresentationTime& time : run.Times) {
            if (time.Result != PresentationTime::Outcome::Unreported) return false;
            any = true;
        }
    return any;
}

std::optional<double> MsPerDraw(const BatchReport& report, double milliseconds)
{
    // A run without draws has no time per draw; otherwise 250 ms over 500 draws gives 0.5.
    if (report.DrawsPerRun() == 0) return std::nullopt;
    return milliseconds / static_cast<double>(report.DrawsPerRun());
}

Json RecordObject(const BatchReport& report, const BatchSummary& summary)
{
    Json modes = Json::array();
    // Summaries are matched to modes by position, so summary.Modes must have an entry for each of
    // the report's modes, in the same order.
    for (std::size_t i = 0; i < report.Modes.size(); ++i) modes.push_back(ModeJson(report.Modes[i], summary.Modes[i]));
    Json json = {
        {"program", "Pic_Swap"},
        {"version", report.Version},
        {"image_dir", ValidUtf8(report.ImageDir)},
        {"window", {{"width", report.WindowWidth}, {"height", report.WindowHeight}}},
        {"count", report.Count},
        {"draws_per_run", report.DrawsPerRun()},
        {"warmup_runs", report.Warmup},
        {"complete", report.Complete},
        {"machine", MachineJson(report.MachineFacts)},
        {"pictures", PicturesJson(report.Pictures)},
        {"modes", modes},
    };
    return json;
}

std::vector<std::pair<std::string, std::string>> MachineFields(const Machine& machine)
{
    // Starting from the record's own JSON keeps these names the same as the record's keys.
    Json json = MachineJson(machine);
    // The time and the program are no facts of the machine.
    json.erase("time_utc");
    json.erase("program");
    std::vector<std::pair<std::string, std::string>> fields;
    Flatten(json, "", fields);
    return fields;
}

std::string ProgramVersion() { return PICSWAP_VERSION; }

// The vendor is put in as it came; PlotSvg makes title lines valid and escapes them when it draws
// them.
std::string BatchTitle(const BatchReport& report)
{
    const DisplayFacts& display = report.MachineFacts.Display;
    return display.serverVendor + " " + std::to_string(display.serverRelease) + ", window " +
           std::to_string(report.WindowWidth) + "x" + std::to_string(report.WindowHeight) + ", count " +
           std::to_string(report.Count);
}

}  // namespace app
