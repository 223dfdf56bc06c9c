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
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() < length) return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

Json Optional(const std::optional<std::string>& text) { return text ? Json(ValidUtf8(*text)) : Json(nullptr); }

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

// Records made before the gl path name no driver.
std::optional<OpenGlDriver> OpenGlFrom(const Json& json)
{
    if (!json.contains("opengl") || json.at("opengl").is_null()) return std::nullopt;
    const Json& driver = json.at("opengl");
    return OpenGlDriver{driver.at("vendor"), driver.at("renderer"), driver.at("version")};
}

// Records made before the wayland path name no compositor.
std::optional<WaylandCompositor> CompositorFrom(const Json& json)
{
    if (!json.contains("wayland_compositor") || json.at("wayland_compositor").is_null()) return std::nullopt;
    const Json& facts = json.at("wayland_compositor");
    WaylandCompositor compositor;
    compositor.PresentationTime = facts.at("presentation_time");
    if (!facts.at("clock").is_null()) compositor.Clock = facts.at("clock");
    if (!facts.at("refresh_hz").is_null()) compositor.RefreshHz = facts.at("refresh_hz").get<double>();
    return compositor;
}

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

// Records made before the compositor was named have none.
std::optional<WaylandSession> WaylandSessionFrom(const Json& json)
{
    if (!json.contains("wayland_session") || json.at("wayland_session").is_null()) return std::nullopt;
    const Json& facts = json.at("wayland_session");
    auto text = [](const Json& value) { return value.is_null() ? std::string() : value.get<std::string>(); };
    const Json& output = facts.at("output");
    WaylandSession session;
    session.Compositor = text(facts.at("compositor"));
    session.Family = text(facts.at("family"));
    session.OutputName = text(output.at("name"));
    session.OutputDescription = text(output.at("description"));
    session.OutputWidth = output.at("width");
    session.OutputHeight = output.at("height");
    if (!output.at("refresh_hz").is_null()) session.OutputRefreshHz = output.at("refresh_hz").get<double>();
    return session;
}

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

Machine MachineFrom(const Json& json)
{
    Machine machine;
    DisplayFacts& display = machine.Display;
    display.serverVendor = json.at("server").at("vendor");
    display.serverRelease = json.at("server").at("release");
    display.displayName = json.at("display").at("name");
    display.remote = json.at("display").at("remote");
    display.xwayland = json.at("session") == "Xwayland";
    const Json& screen = json.at("screen");
    display.screenWidth = screen.at("width");
    display.screenHeight = screen.at("height");
    display.depth = screen.at("depth");
    if (!screen.at("refresh_hz").is_null()) display.refreshHz = screen.at("refresh_hz").get<double>();
    // Older records kept what the latest upload did instead: the best word on the offer they have.
    const char* offer = json.contains("shared_memory_offered") ? "shared_memory_offered" : "shared_memory";
    if (json.contains(offer)) {
        display.sharedMemoryOffered = json.at(offer).at(offer == std::string("shared_memory") ? "used" : "offered");
        const Json& whyNot = json.at(offer).at("why_not");
        if (!whyNot.is_null()) display.sharedMemoryWhyNot = whyNot;
    }
    if (!json.at("window_manager").is_null()) display.windowManager = json.at("window_manager").get<std::string>();
    display.compositing = json.at("compositing_manager");
    machine.CpuModel = json.at("cpu").at("model");
    machine.LogicalCores = json.at("cpu").at("logical_cores");
    if (const Json& cpu = json.at("cpu"); cpu.contains("allowed") && !cpu.at("allowed").is_null())
        machine.AllowedCpus = cpu.at("allowed").get<std::vector<int>>();
    machine.Kernel = json.at("kernel");
    machine.ProgramVersion = json.at("program").at("version");
    machine.BuildType = json.at("program").at("build_type");
    machine.TimeUtc = json.at("time_utc");
    machine.Compositor = CompositorFrom(json);
    machine.Wayland = WaylandSessionFrom(json);
    machine.OpenGl = OpenGlFrom(json);
    return machine;
}

Json PicturesJson(const std::vector<PictureFile>& pictures)
{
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

std::vector<PictureFile> PicturesFrom(const Json& json)
{
    std::vector<PictureFile> pictures;
    for (const Json& picture : json)
        pictures.push_back({picture.at("name"), picture.at("bytes"), picture.at("format"), picture.at("width"),
                            picture.at("height"), picture.at("sha256")});
    return pictures;
}

std::vector<double> AsDoubles(const std::vector<std::int64_t>& figures) { return {figures.begin(), figures.end()}; }

// Times from the microseconds where every run has them.
std::vector<double> Times(const std::vector<std::int64_t>& milliseconds,
                          const std::vector<std::int64_t>& microseconds)
{
    if (microseconds.size() != milliseconds.size()) return AsDoubles(milliseconds);
    std::vector<double> times;
    for (std::int64_t each : microseconds) times.push_back(static_cast<double>(each) / 1000);
    return times;
}

constexpr const char* kOutcomeNames[] = {"skipped", "copied", "flipped", "unreported"};

// Each presentation as [handed over µs, shown µs, refresh count, outcome]: compact, as a run has hundreds.
Json TimesJson(const std::vector<PresentationTime>& times)
{
    Json list = Json::array();
    for (const PresentationTime& time : times)
        list.push_back(Json::array(
            {time.HandedOverUs, time.ShownUs, time.Msc, kOutcomeNames[static_cast<int>(time.Result)]}));
    return list;
}

std::vector<PresentationTime> TimesFrom(const Json& run)
{
    std::vector<PresentationTime> times;
    if (!run.contains("times")) return times;
    for (const Json& time : run.at("times")) {
        const std::string outcome = time.at(3);
        auto named = std::find(std::begin(kOutcomeNames), std::end(kOutcomeNames), outcome);
        if (named == std::end(kOutcomeNames)) throw RecordError("no such presentation outcome: \"" + outcome + "\"");
        times.push_back({time.at(0), time.at(1), time.at(2),
                         static_cast<PresentationTime::Outcome>(named - std::begin(kOutcomeNames))});
    }
    return times;
}

Json PresentationsJson(const std::vector<PresentationFigures>& runs)
{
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

std::vector<PresentationFigures> PresentationsFrom(const Json& json)
{
    std::vector<PresentationFigures> runs;
    for (const Json& run : json)
        runs.push_back({run.at("completed"), run.at("skipped"), run.at("copies"), run.at("flips"),
                        run.at("refreshes"), TimesFrom(run)});
    return runs;
}

// Derived from the times, for readers of the record; not read back.
Json PresentationSummaryJson(const PresentationSummary& shown)
{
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

// Records made before there were other paths than copy name none.
ModeFigures ModeFrom(const Json& json)
{
    ModeFigures mode;
    mode.DoubleBuffered = json.at("double_buffered");
    mode.Milliseconds = json.at("ms").get<std::vector<std::int64_t>>();
    mode.WarmupMilliseconds = json.at("warmup_ms").get<std::vector<std::int64_t>>();
    if (json.contains("shared_memory")) {
        const Json& whyNot = json.at("shared_memory").at("why_not");
        mode.SharedMemory = SharedMemoryUse{json.at("shared_memory").at("used"),
                                            whyNot.is_null() ? "" : whyNot.get<std::string>()};
    }
    if (json.contains("us")) {
        mode.Microseconds = json.at("us").get<std::vector<std::int64_t>>();
        mode.WarmupMicroseconds = json.at("warmup_us").get<std::vector<std::int64_t>>();
    }
    if (json.contains("path")) {
        std::string name = json.at("path");
        auto path = DrawPathNamed(name);
        if (!path) throw RecordError("no such draw path: \"" + name + "\"");
        mode.Path = *path;
    }
    if (TakesVsync(mode.Path)) mode.Vsync = json.at("vsync");
    if (IsPresentation(mode.Path)) mode.Presentations = PresentationsFrom(json.at("presentations"));
    return mode;
}

// nlohmann's messages start with their own tag: "[json.exception.type_error.302] ".
std::string WithoutTag(const std::string& message)
{
    auto end = message.find("] ");
    return message.starts_with("[json.") && end != std::string::npos ? message.substr(end + 2) : message;
}

void Flatten(const Json& json, const std::string& path, std::vector<std::pair<std::string, std::string>>& fields)
{
    if (json.is_object()) {
        for (const auto& [key, value] : json.items()) Flatten(value, path.empty() ? key : path + "." + key, fields);
        return;
    }
    fields.emplace_back(path, json.is_string() ? json.get<std::string>() : json.dump());
}

}  // namespace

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

std::string ModeKey(const ModeFigures& mode)
{
    return PathLabel(mode) + ", double-buffered " + OnOff(mode.DoubleBuffered);
}

std::vector<double> RunTimes(const ModeFigures& mode) { return Times(mode.Milliseconds, mode.Microseconds); }

std::vector<double> WarmupTimes(const ModeFigures& mode)
{
    return Times(mode.WarmupMilliseconds, mode.WarmupMicroseconds);
}

double Percentile(std::vector<double> values, double share)
{
    // Nearest rank: the smallest value with at least `share` of them at or below it.
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

std::vector<double> ShownIntervals(const PresentationFigures& run)
{
    std::vector<double> intervals;
    std::optional<std::uint64_t> previous;
    for (const PresentationTime& time : run.Times) {
        if (!time.Shown()) continue;
        if (previous) intervals.push_back((static_cast<double>(time.ShownUs) - static_cast<double>(*previous)) / 1000);
        previous = time.ShownUs;
    }
    return intervals;
}

std::optional<PresentationSummary> SummarisePresentations(const ModeFigures& mode)
{
    PresentationSummary summary;
    std::vector<double> latencies, intervals;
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
    auto share = [&](std::size_t count) { return static_cast<double>(count) / summary.Presentations; };
    summary.Skipped = share(outcomes[0]);
    summary.Copied = share(outcomes[1]);
    summary.Flipped = share(outcomes[2]);
    summary.Completed = share(outcomes[1] + outcomes[2]);
    return summary;
}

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
    if (report.DrawsPerRun() == 0) return std::nullopt;
    return milliseconds / static_cast<double>(report.DrawsPerRun());
}

Json RecordObject(const BatchReport& report, const BatchSummary& summary)
{
    Json modes = Json::array();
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

BatchReport ReadRecord(const std::string& text)
{
    Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) throw RecordError("no JSON");
    // As JSON, not as a string: a "program" of another type is no record either, not a type error.
    if (!json.is_object() || json.value("program", Json()) != "Pic_Swap")
        throw RecordError("no record of Pic_Swap's (no \"program\": \"Pic_Swap\")");
    try {
        BatchReport report;
        report.Version = json.at("version");
        report.ImageDir = json.at("image_dir");
        report.WindowWidth = json.at("window").at("width");
        report.WindowHeight = json.at("window").at("height");
        report.Count = json.at("count");
        report.Warmup = json.at("warmup_runs");
        report.Complete = json.value("complete", true);
        report.MachineFacts = MachineFrom(json.at("machine"));
        report.Pictures = PicturesFrom(json.at("pictures"));
        for (const Json& mode : json.at("modes")) report.Modes.push_back(ModeFrom(mode));
        return report;
    } catch (const nlohmann::json::exception& error) {
        throw RecordError(WithoutTag(error.what()));
    }
}

std::vector<std::pair<std::string, std::string>> MachineFields(const Machine& machine)
{
    Json json = MachineJson(machine);
    // The time and the program are no facts of the machine.
    json.erase("time_utc");
    json.erase("program");
    std::vector<std::pair<std::string, std::string>> fields;
    Flatten(json, "", fields);
    return fields;
}

std::string ProgramVersion() { return PICSWAP_VERSION; }

std::string BatchTitle(const BatchReport& report)
{
    const DisplayFacts& display = report.MachineFacts.Display;
    return display.serverVendor + " " + std::to_string(display.serverRelease) + ", window " +
           std::to_string(report.WindowWidth) + "x" + std::to_string(report.WindowHeight) + ", count " +
           std::to_string(report.Count);
}

}  // namespace app
