// Records read back: text from another machine, taken as untrusted. Every
// field is read through a Field, which knows where it lies in the record
// and what it may hold, and refuses anything else by its place.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "record.h"
#include "record_json.h"

namespace app {

namespace {

// What a figure of some kind may be, as the program itself makes it.
template <class Number>
struct Range {
    Number least, most;
    const char* what;  // "a time in milliseconds": how a refused value is named
};

// A run's time comes from a tick count in milliseconds (0 for a run under
// one) and a monotonic clock in microseconds; no run lasts a week.
constexpr std::int64_t kWeekMs = std::int64_t{7} * 24 * 3600 * 1000;
constexpr Range<std::int64_t> kMilliseconds{0, kWeekMs, "a time in milliseconds"};
constexpr Range<std::int64_t> kMicroseconds{1, kWeekMs * 1000, "a time in microseconds"};
// Clock readings and refresh counts: whole microseconds or refreshes a
// double still tells apart, as the statistics take them.
constexpr std::uint64_t kMostExact = std::uint64_t{1} << 53;
constexpr Range<std::uint64_t> kClockReading{0, kMostExact, "a clock reading in microseconds"};
constexpr Range<std::uint64_t> kRefreshCount{0, kMostExact, "a count of refreshes"};
// A run presents each of its draws once: three a count.
constexpr Range<int> kPresentations{0, std::numeric_limits<int>::max(), "a count of presentations"};
constexpr Range<std::int32_t> kCount{1, std::numeric_limits<std::int32_t>::max(),
                                     "a count of draws (1 or more, as a batch needs)"};
constexpr Range<int> kWarmupRuns{0, kMostRuns, "a count of warm-up runs"};
// X11 sizes and positions are 16-bit signed.
constexpr Range<int> kWindowSide{1, 32767, "a window side in pixels (1 to 32767)"};
constexpr Range<int> kScreenSide{0, 32767, "a screen side in pixels (0 to 32767)"};
constexpr Range<int> kDepth{0, 32, "a colour depth in bits (0 to 32)"};
constexpr Range<int> kServerRelease{0, std::numeric_limits<int>::max(), "a release number"};
constexpr Range<double> kRefreshHz{0, 10000, "a refresh rate in hertz (above 0, up to 10000)"};
// The most CPUs Linux numbers.
constexpr int kMostCpus = 8192;
constexpr Range<int> kCpuCount{0, kMostCpus, "a count of CPUs (0 to 8192)"};
constexpr Range<int> kCpuNumber{0, kMostCpus - 1, "a CPU's number (0 to 8191)"};
// The picture loader's largest picture is 2^28 pixels.
constexpr Range<int> kPictureSide{1, 1 << 28, "a picture side in pixels"};
constexpr Range<std::uint64_t> kFileBytes{0, kMostExact, "a file size in bytes"};

// Folder names, driver names and the like; a path is at most 4096 bytes.
constexpr std::size_t kMostTextBytes = 4096;
// A batch's modes: each path, double-buffered off and on.
constexpr std::size_t kMostModes = 2 * std::size(kAllDrawPaths);
constexpr std::size_t kMostPictures = 3;
// Three a draw of the count at most; the limit on a record's values bounds them sooner.
constexpr std::size_t kMostPresentationsARun = 3 * std::size_t{std::numeric_limits<std::int32_t>::max()};

// A few words on a value refused: itself where it is short.
std::string Shown(const Json& value)
{
    if (value.is_object()) return "an object";
    if (value.is_array()) return "an array";
    std::string text = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
    return text.size() <= 40 ? text : ValidUtf8(text.substr(0, 37)) + "...";
}

// A value of the record and its place in it ("modes[1].ms[3]"), read only
// as what it should be.
class Field {
public:
    Field(const Json& value, std::string place) : value_(value), place_(std::move(place)) {}

    // The member, which must be there.
    Field operator[](const char* key) const
    {
        if (!Object().contains(key)) throw RecordError(Inside(key) + " is missing");
        return {value_.at(key), Inside(key)};
    }
    // The member where it is there and not null: older records lack some.
    std::optional<Field> Optional(const char* key) const
    {
        if (!Object().contains(key) || value_.at(key).is_null()) return std::nullopt;
        return Field(value_.at(key), Inside(key));
    }
    // Each item of an array of at most `most` `items` ("runs").
    std::vector<Field> Items(std::size_t most, const char* items) const
    {
        if (!value_.is_array()) Refuse("an array of " + std::string(items));
        if (value_.size() > most)
            throw RecordError(place_ + " holds " + std::to_string(value_.size()) + " " + items + ", more than " +
                              std::to_string(most));
        std::vector<Field> fields;
        for (std::size_t i = 0; i < value_.size(); ++i)
            fields.emplace_back(value_[i], place_ + "[" + std::to_string(i) + "]");
        return fields;
    }

    std::string Text() const
    {
        if (!value_.is_string()) Refuse("a text");
        const auto& text = value_.get_ref<const std::string&>();
        if (text.size() > kMostTextBytes)
            throw RecordError(place_ + " is " + std::to_string(text.size()) + " bytes long, more than " +
                              std::to_string(kMostTextBytes));
        return text;
    }
    // A text, or none for null.
    std::string TextOrEmpty() const { return value_.is_null() ? std::string() : Text(); }
    // One of `words`, as its index.
    std::size_t Choice(std::span<const char* const> words, const std::string& what) const
    {
        if (value_.is_string())
            for (std::size_t i = 0; i < words.size(); ++i)
                if (value_.get_ref<const std::string&>() == words[i]) return i;
        Refuse(what);
    }
    bool Flag() const
    {
        if (!value_.is_boolean()) Refuse("true or false");
        return value_.get<bool>();
    }
    // A whole number in range: written by the program as such, never as 1.0 or 1e3.
    template <class Whole>
    Whole Number(const Range<Whole>& range) const
    {
        auto inRange = [&](auto number) {
            return std::cmp_less_equal(range.least, number) && std::cmp_less_equal(number, range.most);
        };
        if (value_.is_number_unsigned()) {
            if (inRange(value_.get<std::uint64_t>())) return static_cast<Whole>(value_.get<std::uint64_t>());
        } else if (value_.is_number_integer() && inRange(value_.get<std::int64_t>())) {
            return static_cast<Whole>(value_.get<std::int64_t>());
        }
        Refuse(range.what);
    }
    // A finite number above range.least, up to range.most.
    double Number(const Range<double>& range) const
    {
        if (value_.is_number()) {
            auto number = value_.get<double>();
            if (std::isfinite(number) && number > range.least && number <= range.most) return number;
        }
        Refuse(range.what);
    }
    template <class Whole>
    std::vector<Whole> Numbers(const Range<Whole>& range, std::size_t most, const char* items) const
    {
        std::vector<Whole> numbers;
        for (const Field& item : Items(most, items)) numbers.push_back(item.Number(range));
        return numbers;
    }

    [[noreturn]] void Refuse(const std::string& what) const
    {
        throw RecordError(place_ + " is " + Shown(value_) + ", not " + what);
    }

private:
    const Json& Object() const
    {
        if (!value_.is_object()) Refuse("an object");
        return value_;
    }
    std::string Inside(const char* key) const { return place_.empty() ? key : place_ + "." + key; }

    const Json& value_;
    std::string place_;
};

// Records made before the gl path name no driver.
std::optional<OpenGlDriver> OpenGlFrom(const Field& machine)
{
    auto driver = machine.Optional("opengl");
    if (!driver) return std::nullopt;
    return OpenGlDriver{(*driver)["vendor"].Text(), (*driver)["renderer"].Text(), (*driver)["version"].Text()};
}

// Records made before the wayland path name no compositor.
std::optional<WaylandCompositor> CompositorFrom(const Field& machine)
{
    auto facts = machine.Optional("wayland_compositor");
    if (!facts) return std::nullopt;
    WaylandCompositor compositor;
    compositor.PresentationTime = (*facts)["presentation_time"].Flag();
    compositor.Clock = (*facts)["clock"].TextOrEmpty();
    if (auto hz = facts->Optional("refresh_hz")) compositor.RefreshHz = hz->Number(kRefreshHz);
    return compositor;
}

// Records made before the compositor was named have none.
std::optional<WaylandSession> WaylandSessionFrom(const Field& machine)
{
    auto facts = machine.Optional("wayland_session");
    if (!facts) return std::nullopt;
    const Field output = (*facts)["output"];
    WaylandSession session;
    session.Compositor = (*facts)["compositor"].TextOrEmpty();
    session.Family = (*facts)["family"].TextOrEmpty();
    session.OutputName = output["name"].TextOrEmpty();
    session.OutputDescription = output["description"].TextOrEmpty();
    session.OutputWidth = output["width"].Number(kScreenSide);
    session.OutputHeight = output["height"].Number(kScreenSide);
    if (auto hz = output.Optional("refresh_hz")) session.OutputRefreshHz = hz->Number(kRefreshHz);
    return session;
}

// Older records kept what the latest upload did instead of the offer: the
// best word on it they have.
void SharedMemoryOfferFrom(const Field& machine, DisplayFacts& display)
{
    if (auto offer = machine.Optional("shared_memory_offered")) {
        display.sharedMemoryOffered = (*offer)["offered"].Flag();
        display.sharedMemoryWhyNot = (*offer)["why_not"].TextOrEmpty();
    } else if (auto used = machine.Optional("shared_memory")) {
        display.sharedMemoryOffered = (*used)["used"].Flag();
        display.sharedMemoryWhyNot = (*used)["why_not"].TextOrEmpty();
    }
}

constexpr const char* kSessions[] = {"X11", "Xwayland"};

DisplayFacts DisplayFrom(const Field& machine)
{
    DisplayFacts display;
    display.serverVendor = machine["server"]["vendor"].Text();
    display.serverRelease = machine["server"]["release"].Number(kServerRelease);
    display.displayName = machine["display"]["name"].Text();
    display.remote = machine["display"]["remote"].Flag();
    display.xwayland = machine["session"].Choice(kSessions, "X11 or Xwayland") == 1;
    const Field screen = machine["screen"];
    display.screenWidth = screen["width"].Number(kScreenSide);
    display.screenHeight = screen["height"].Number(kScreenSide);
    display.depth = screen["depth"].Number(kDepth);
    if (auto hz = screen.Optional("refresh_hz")) display.refreshHz = hz->Number(kRefreshHz);
    SharedMemoryOfferFrom(machine, display);
    if (auto manager = machine.Optional("window_manager")) display.windowManager = manager->Text();
    display.compositing = machine["compositing_manager"].Flag();
    return display;
}

Machine MachineFrom(const Field& json)
{
    Machine machine;
    machine.Display = DisplayFrom(json);
    const Field cpu = json["cpu"];
    machine.CpuModel = cpu["model"].Text();
    machine.LogicalCores = cpu["logical_cores"].Number(kCpuCount);
    if (auto allowed = cpu.Optional("allowed")) machine.AllowedCpus = allowed->Numbers(kCpuNumber, kMostCpus, "CPUs");
    machine.Kernel = json["kernel"].Text();
    machine.ProgramVersion = json["program"]["version"].Text();
    machine.BuildType = json["program"]["build_type"].Text();
    machine.TimeUtc = json["time_utc"].Text();
    machine.Compositor = CompositorFrom(json);
    machine.Wayland = WaylandSessionFrom(json);
    machine.OpenGl = OpenGlFrom(json);
    return machine;
}

std::vector<PictureFile> PicturesFrom(const Field& json)
{
    std::vector<PictureFile> pictures;
    for (const Field& picture : json.Items(kMostPictures, "pictures"))
        pictures.push_back({picture["name"].Text(), picture["bytes"].Number(kFileBytes), picture["format"].Text(),
                            picture["width"].Number(kPictureSide), picture["height"].Number(kPictureSide),
                            picture["sha256"].Text()});
    return pictures;
}

// Each presentation as [handed over µs, shown µs, refresh count, outcome].
std::vector<PresentationTime> TimesFrom(const Field& run)
{
    std::vector<PresentationTime> times;
    auto list = run.Optional("times");
    if (!list) return times;
    for (const Field& time : list->Items(kMostPresentationsARun, "presentations")) {
        std::vector<Field> parts = time.Items(4, "parts");
        if (parts.size() != 4) time.Refuse("[handed over, shown, refresh count, outcome]");
        auto outcome = parts[3].Choice(kOutcomeNames, "a presentation's outcome (skipped, copied, flipped, unreported)");
        times.push_back({parts[0].Number(kClockReading), parts[1].Number(kClockReading), parts[2].Number(kRefreshCount),
                         static_cast<PresentationTime::Outcome>(outcome)});
    }
    return times;
}

std::vector<PresentationFigures> PresentationsFrom(const Field& json)
{
    std::vector<PresentationFigures> runs;
    for (const Field& run : json.Items(kMostRuns, "runs"))
        runs.push_back({run["completed"].Number(kPresentations), run["skipped"].Number(kPresentations),
                        run["copies"].Number(kPresentations), run["flips"].Number(kPresentations),
                        run["refreshes"].Number(kRefreshCount), TimesFrom(run)});
    return runs;
}

DrawPath PathFrom(const Field& path)
{
    std::vector<const char*> names;
    std::string listed;
    for (DrawPath each : kAllDrawPaths) {
        names.push_back(DrawPathName(each));
        listed += (listed.empty() ? "" : ", ") + std::string(DrawPathName(each));
    }
    return kAllDrawPaths[path.Choice(names, "a draw path (" + listed + ")")];
}

// Records made before there were other paths than copy name none.
ModeFigures ModeFrom(const Field& json)
{
    ModeFigures mode;
    mode.DoubleBuffered = json["double_buffered"].Flag();
    auto runTimes = [&](const char* key, const auto& range) {
        return json[key].Numbers(range, kMostRuns, "runs");
    };
    mode.Milliseconds = runTimes("ms", kMilliseconds);
    mode.WarmupMilliseconds = runTimes("warmup_ms", kMilliseconds);
    if (auto use = json.Optional("shared_memory"))
        mode.SharedMemory = SharedMemoryUse{(*use)["used"].Flag(), (*use)["why_not"].TextOrEmpty()};
    if (json.Optional("us")) {
        mode.Microseconds = runTimes("us", kMicroseconds);
        mode.WarmupMicroseconds = runTimes("warmup_us", kMicroseconds);
    }
    if (auto path = json.Optional("path")) mode.Path = PathFrom(*path);
    if (TakesVsync(mode.Path)) mode.Vsync = json["vsync"].Flag();
    if (IsPresentation(mode.Path)) mode.Presentations = PresentationsFrom(json["presentations"]);
    return mode;
}

// Limits on the text itself, before any field is read: a JSON text of
// nothing but "[]," or deep nesting would cost many times its size, and an
// object of many keys time that grows with their square (each key is
// looked for among the ones before). A record nests 8 deep and its objects
// have a few dozen members; as the program writes it, indented, each value
// takes 10 bytes or more.
constexpr int kMostDepth = 16;
constexpr std::size_t kMostMembers = 256;
constexpr std::size_t kMostValues = kMostRecordBytes / 8;

Json ParseWithinLimits(const std::string& text)
{
    std::vector<std::size_t> members;  // of each object open, innermost last
    std::size_t values = 0;
    auto guard = [&](int depth, nlohmann::detail::parse_event_t event, Json&) {
        using Event = nlohmann::detail::parse_event_t;
        if (depth > kMostDepth) throw RecordError("nested deeper than " + std::to_string(kMostDepth));
        if (++values > kMostValues) throw RecordError("more than " + std::to_string(kMostValues) + " values");
        if (event == Event::object_start) members.push_back(0);
        if (event == Event::object_end) members.pop_back();
        if (event == Event::key && ++members.back() > kMostMembers)
            throw RecordError("an object of more than " + std::to_string(kMostMembers) + " members");
        return true;
    };
    Json json = Json::parse(text, guard, /*allow_exceptions=*/false);
    if (json.is_discarded()) throw RecordError("no JSON");
    return json;
}

}  // namespace

BatchReport ReadRecord(const std::string& text)
{
    if (text.size() > kMostRecordBytes)
        throw RecordError(std::to_string(text.size()) + " bytes, more than any record's " +
                          std::to_string(kMostRecordBytes));
    const Json json = ParseWithinLimits(text);
    // As JSON, not as a string: a "program" of another type is no record either, not a type error.
    if (!json.is_object() || json.value("program", Json()) != "Pic_Swap")
        throw RecordError("no record of Pic_Swap's (no \"program\": \"Pic_Swap\")");
    const Field record(json, "");
    BatchReport report;
    report.Version = record["version"].Text();
    report.ImageDir = record["image_dir"].Text();
    report.WindowWidth = record["window"]["width"].Number(kWindowSide);
    report.WindowHeight = record["window"]["height"].Number(kWindowSide);
    report.Count = record["count"].Number(kCount);
    report.Warmup = record["warmup_runs"].Number(kWarmupRuns);
    if (auto complete = record.Optional("complete")) report.Complete = complete->Flag();
    report.MachineFacts = MachineFrom(record["machine"]);
    report.Pictures = PicturesFrom(record["pictures"]);
    for (const Field& mode : record["modes"].Items(kMostModes, "modes")) report.Modes.push_back(ModeFrom(mode));
    return report;
}

}  // namespace app
