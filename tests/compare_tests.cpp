// Records read back as they were written, and two records compared.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "batches_comparison.h"
#include "report.h"
#include "compare.h"
#include "record.h"
#include "wording.h"
#include "sample_modes.h"

using namespace app;

namespace {

// Builds the baseline record the tests start from, with fixed machine facts, one picture and two
// modes. Modes[0] is double buffering off and Modes[1] is on, an order the tests below index by.
// Each call returns a fresh object, so a test can change its own copy without touching another's.
BatchReport Record(std::vector<std::int64_t> off, std::vector<std::int64_t> on)
{
    BatchReport report;
    report.Version = "1.0.0.0";
    report.ImageDir = "/srv/사진/";
    // 1000 x 500 is half a megapixel. The test of time per draw per megapixel divides by that 0.5,
    // and by 600 draws, three times the Count of 200, so changing either figure here means
    // changing that test.
    report.WindowWidth = 1000;
    report.WindowHeight = 500;
    report.Count = 200;
    report.Warmup = 1;
    app::DisplayFacts& display = report.MachineFacts.Display;
    display.serverVendor = "The X.Org Foundation";
    display.serverRelease = 12101007;
    display.displayName = ":99";
    display.screenWidth = 2560;
    display.screenHeight = 1600;
    display.depth = 24;
    // This text and the server facts below and above are matched literally further down, for
    // example 12101007 in the sentence about differing machines and "Openbox" in the window
    // manager's difference.
    display.sharedMemoryWhyNot = "the display is remote";
    display.windowManager = "Openbox";
    report.MachineFacts.CpuModel = "AMD EPYC";
    report.MachineFacts.LogicalCores = 2;
    report.MachineFacts.Kernel = "6.1.0";
    report.MachineFacts.ProgramVersion = "1.0.0.0";
    report.MachineFacts.BuildType = "Release";
    report.MachineFacts.TimeUtc = "2026-12-16T13:45:07Z";
    report.Pictures = {{"1920_1280_1.jpg", 375236, "JPEG", 1920, 1280, std::string(64, 'a')}};
    // The last argument of each mode is its warmup run, 120 ms and 130 ms, kept apart from the
    // measured runs. The vectors are taken by value and moved on, so callers passing constants
    // such as kOff keep theirs.
    report.Modes = {Mode(false, std::move(off), {120}), Mode(true, std::move(on), {130})};
    return report;
}

// The order of the runs matters, as they are judged in consecutive blocks. kOff splits into two
// blocks of four with medians 82 and 84.5, and sqrt(82 * 84.5) = 83.2406; kOn splits into two
// blocks of three with medians 70 and 72, and sqrt(70 * 72) = 70.9930. The text and CSV
// expectations below hold these results, so reordering or editing a run changes them.
const std::vector<std::int64_t> kOff{83, 81, 90, 79, 85, 84, 120, 82}, kOn{70, 71, 69, 75, 72, 71};

// Scales whole milliseconds and rounds to the nearest. A plain cast would cut off the fraction,
// and a product such as 110 * 1.8 that came out a hair under 198 would become 197.
std::vector<std::int64_t> Times(const std::vector<std::int64_t>& figures, double factor)
{
    std::vector<std::int64_t> scaled;
    for (auto figure : figures) scaled.push_back(std::llround(static_cast<double>(figure) * factor));
    return scaled;
}

// Writes a record, reads it and writes it again. Equal texts show that the reader keeps what the
// writer puts out; the field checks after that catch what both texts would lack alike.
TEST(ReadRecord, ReadsBackWhatWasWritten)
{
    BatchReport written = Record(kOff, kOn);
    // Record() leaves the refresh rate and compositing unset, so they are filled here to be
    // carried through as values too. The refresh rate is later compared exactly, which needs the
    // JSON to keep the whole double.
    written.MachineFacts.Display.refreshHz = 59.95;
    written.MachineFacts.Display.compositing = true;
    // The two modes cover both forms: not used, with a reason, and used, with an empty reason.
    written.Modes[0].SharedMemory = SharedMemoryUse{false, "the display is remote"};
    written.Modes[1].SharedMemory = SharedMemoryUse{true, ""};
    BatchReport read = ReadRecord(RecordJson(written));
    EXPECT_EQ(RecordJson(read), RecordJson(written));
    EXPECT_EQ(read.ImageDir, "/srv/사진/");
    EXPECT_EQ(read.Warmup, 1);
    ASSERT_EQ(read.Modes.size(), 2u);
    EXPECT_EQ(read.Modes[1].DoubleBuffered, true);
    EXPECT_EQ(read.Modes[1].Milliseconds, kOn);
    EXPECT_EQ(read.Modes[1].WarmupMilliseconds, std::vector<std::int64_t>{130});
    EXPECT_EQ(read.MachineFacts.Display.windowManager, "Openbox");
    EXPECT_EQ(read.MachineFacts.Display.refreshHz, 59.95);
    EXPECT_EQ(read.Modes[0].SharedMemory, written.Modes[0].SharedMemory);
    EXPECT_EQ(read.Modes[1].SharedMemory, written.Modes[1].SharedMemory);
    EXPECT_EQ(read.Pictures[0].Sha256, std::string(64, 'a'));
}

// Each mode's path, vsync and presentations come back; records made before
// there were paths read as copy.
TEST(ReadRecord, ReadsBackEachModesPathAndPresentations)
{
    // The modes get different paths, so a reader that applied one path to the whole record would
    // be noticed.
    BatchReport written = Record(kOff, kOn);
    written.Modes[0].Path = DrawPath::Shm;
    written.Modes[1].Path = DrawPath::Present;
    written.Modes[1].Vsync = false;
    // The five numbers of the first row all differ, so a reader that put one into another's field
    // would break the equality below.
    written.Modes[1].Presentations = {{600, 0, 598, 2, 31}, {599, 1, 599, 0, 30}, {600, 0, 600, 0, 29},
                                      {600, 0, 600, 0, 30}, {600, 0, 600, 0, 30}};
    BatchReport read = ReadRecord(RecordJson(written));
    EXPECT_EQ(RecordJson(read), RecordJson(written));
    EXPECT_EQ(read.Modes[0].Path, DrawPath::Shm);
    EXPECT_EQ(read.Modes[1].Path, DrawPath::Present);
    EXPECT_EQ(read.Modes[1].Vsync, false);
    EXPECT_EQ(read.Modes[1].Presentations, written.Modes[1].Presentations);
    // Vsync is part of a mode's key: the present path with vsync off is named "present-async".
    // Modes are matched between records by such names, so it has to survive the reading.
    EXPECT_EQ(ModeKey(read.Modes[1]), "present-async, double-buffered on");

    auto json = nlohmann::json::parse(RecordJson(written));
    // Removing the key from the parsed JSON imitates a record without paths. The mode was written
    // as shm, so getting copy back shows that the default was applied and not the written value.
    json["modes"][0].erase("path");
    EXPECT_EQ(ReadRecord(json.dump()).Modes[0].Path, DrawPath::Copy);
    json["modes"][0]["path"] = "teleport";
    // A try block rather than EXPECT_THROW, because the message is checked as well. ADD_FAILURE is
    // reached only if the reader accepts the unknown path, and an exception of another type leaves
    // the test and fails it.
    try {
        ReadRecord(json.dump());
        ADD_FAILURE() << "read a mode of an unknown path";
    } catch (const RecordError& error) {
        EXPECT_EQ(std::string(error.what()), "modes[0].path is \"teleport\", not a draw path (copy, put, shm, present, gl, "
                                             "wayland, wayland-gl)");
    }
}

TEST(ReadRecord, SaysWhatIsWrongWithATextThatIsNoRecord)
{
    // One good record serves as the base. Both lambdas change a copy of it, so each case has
    // exactly one thing wrong and no case affects the next.
    auto record = nlohmann::json::parse(RecordJson(Record(kOff, kOn)));
    auto without = [&](const char* key) {
        auto changed = record;
        changed.erase(key);
        return changed.dump();
    };
    // Replaces a top-level key, possibly with a value of another type: "many" for count tests the
    // type check, and the message has to quote the offending value.
    auto with = [&](const char* key, nlohmann::json value) {
        auto changed = record;
        changed[key] = value;
        return changed.dump();
    };
    // Each text is paired with the whole message expected. An array, a foreign program name and a
    // program that is a number all end in the same message, so the check of "program" must cope
    // with values that are no object or no string.
    const struct {
        std::string text, message;
    } cases[] = {
        {"", "no JSON"},
        {"{\"program\": ", "no JSON"},
        {"[1, 2]", "no record of Pic_Swap's (no \"program\": \"Pic_Swap\")"},
        {"{\"program\": \"other\"}", "no record of Pic_Swap's (no \"program\": \"Pic_Swap\")"},
        {"{\"program\": 5}", "no record of Pic_Swap's (no \"program\": \"Pic_Swap\")"},
        {without("modes"), "modes is missing"},
        {without("machine"), "machine is missing"},
        {with("count", "many"), "count is \"many\", not a count of draws (1 or more, as a batch needs)"},
    };
    for (const auto& c : cases) {
        try {
            // Only RecordError is caught. If the JSON library's own exception came through for the
            // empty or cut-off text, the test would fail, which holds the reader to a single error
            // type.
            ReadRecord(c.text);
            ADD_FAILURE() << "read " << c.text;
        } catch (const RecordError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.text;
        }
    }
}

// Integer division drops the half, so 83 becomes 41. For kOff the block medians become 40.5 and
// 42, giving 41.24 against 83.24, or -50.5 % instead of -50 %; the comparison test allows one
// percentage point for this.
std::vector<std::int64_t> Halved(const std::vector<std::int64_t>& figures)
{
    std::vector<std::int64_t> halved;
    for (auto figure : figures) halved.push_back(figure / 2);
    return halved;
}

TEST(Compare, SaysForEachModeWhetherItGotFasterOrSlower)
{
    // The same baseline is compared with itself, with twice its times and with about half of them.
    // More time counts as "slower", so the verdict words depend on the measure being time.
    const struct {
        const char* name;
        BatchReport after;
        const char* verdict;
        double change;  // percent, roughly
    } cases[] = {
        {"the same", Record(kOff, kOn), "no clear change", 0},
        {"doubled", Record(Times(kOff, 2), Times(kOn, 2)), "slower", 100},
        {"halved", Record(Halved(kOff), Halved(kOn)), "faster", -50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Comparison comparison = Compare(Record(kOff, kOn), c.after, "a.json", "b.json");
        // Window size and count are equal on both sides here, so the figures stay plain
        // milliseconds.
        EXPECT_FALSE(comparison.PerDrawPerMegapixel);
        // at(1) throws if there is no second side, so the plain index on the next line is reached
        // only when that side exists. Index 0 is the side that the others are compared with.
        EXPECT_TRUE(comparison.Sides.at(1).MachineDifferences.empty());
        EXPECT_FALSE(comparison.Sides[1].PicturesDiffer);
        ASSERT_EQ(comparison.Modes.size(), 2u);
        for (const ModeComparison& mode : comparison.Modes) {
            SCOPED_TRACE(ModeKey(mode.Before));
            const Change& change = Later(mode).Times.Verdict;
            EXPECT_EQ(VerdictText(change, Measure::Time), c.verdict);
            EXPECT_NEAR(ChangePercent(change.ratio), c.change, 1);
            ASSERT_TRUE(change.interval);
            // The interval is one of ratios, where 1 means no change. It must contain 1 exactly in
            // the case without a change and exclude it in the other two, which ties the verdict to
            // the interval.
            EXPECT_EQ(change.interval->Holds(1), c.change == 0) << change.interval->low << " " << change.interval->high;
        }
    }
}

TEST(Compare, AnotherWindowSizeOrCountComparesTimePerDrawPerMegapixel)
{
    // Both variants double the time and also the work: one has 2000 x 500 pixels instead of 1000 x
    // 500, the other twice the draws. Per draw and megapixel nothing changes, though the raw
    // milliseconds would read as +100 %.
    BatchReport bigger = Record(Times(kOff, 2), Times(kOn, 2));
    bigger.WindowWidth *= 2;  // twice the pixels in twice the time: no change
    BatchReport moreDraws = Record(Times(kOff, 2), Times(kOn, 2));
    moreDraws.Count *= 2;
    for (const BatchReport& after : {bigger, moreDraws}) {
        Comparison comparison = Compare(Record(kOff, kOn), after, "a.json", "b.json");
        EXPECT_TRUE(comparison.PerDrawPerMegapixel);
        ASSERT_EQ(comparison.Modes.size(), 2u);
        EXPECT_EQ(Later(comparison.Modes[0]).Times.Verdict.verdict, Verdict::NoClearChange);
        // The figure in ms, for 600 draws of half a megapixel
        const double inMs = Later(Compare(Record(kOff, kOn), Record(kOff, kOn), "a", "b").Modes[0]).Times.Before;
        EXPECT_NEAR(Later(comparison.Modes[0]).Times.Before, inMs / 600 / 0.5, 1e-9);
        EXPECT_NE(FormatComparison(comparison, OutputFormat::Text)
                      .find("The window sizes or counts differ: comparing milliseconds per draw per megapixel.\n"),
                  std::string::npos);
    }
}

TEST(Compare, ListsTheMachineFieldsThatDifferButNotTheTime)
{
    // Six machine facts and the picture's hash are changed, but only three of the facts are
    // expected in the list. Time, program version and build type are left out of it, and the hash
    // is reported by a flag of its own.
    BatchReport after = Record(kOff, kOn);
    after.MachineFacts.Display.serverRelease = 12101008;
    // An absent value against a present one counts as a difference, and the absent one is shown as
    // "null". Compositing on the next line tests the other direction, from unset to true.
    after.MachineFacts.Display.windowManager.reset();
    after.MachineFacts.Display.compositing = true;
    after.MachineFacts.TimeUtc = "2026-12-17T08:00:00Z";
    after.MachineFacts.ProgramVersion = "1.1.0.0";  // the program, not the machine
    after.MachineFacts.BuildType = "Debug";
    after.Pictures[0].Sha256 = std::string(64, 'b');
    Comparison comparison = Compare(Record(kOff, kOn), after, "a.json", "b.json");
    std::vector<std::string> fields;
    const SideFacts& later = comparison.Sides.at(1);
    for (const FieldDifference& difference : later.MachineDifferences) fields.push_back(difference.Field);
    // The whole list is compared, so this fixes the order of the fields as well as their names.
    // The two checks after it rely on index 1 being the window manager.
    EXPECT_EQ(fields, (std::vector<std::string>{"server.release", "window_manager", "compositing_manager"}));
    EXPECT_EQ(later.MachineDifferences[1].Before, "Openbox");
    EXPECT_EQ(later.MachineDifferences[1].After, "null");
    EXPECT_TRUE(later.PicturesDiffer);
    std::string text = FormatComparison(comparison, OutputFormat::Text);
    EXPECT_NE(text.find("Machines differ in server.release: 12101007 -> 12101008\n"), std::string::npos) << text;
    EXPECT_NE(text.find("The pictures differ.\n"), std::string::npos) << text;
}

TEST(Compare, ModesOfOneRecordAloneAreNamed)
{
    BatchReport before = Record(kOff, kOn), after = Record(kOff, kOn);
    // The first record keeps only its off mode and the second only its on mode. They share no key,
    // so there is nothing to compare, and each mode must turn up in the list of its own side.
    before.Modes.pop_back();
    after.Modes.erase(after.Modes.begin());
    Comparison comparison = Compare(before, after, "a.json", "b.json");
    EXPECT_TRUE(comparison.Modes.empty());
    // Both lists hang on the later side: OnlyFirst holds what the first side has and this one
    // lacks, OnlyHere the reverse. With several later sides each has its own pair of lists.
    EXPECT_EQ(comparison.Sides.at(1).OnlyFirst, std::vector<std::string>{"copy, double-buffered off"});
    EXPECT_EQ(comparison.Sides[1].OnlyHere, std::vector<std::string>{"copy, double-buffered on"});
}

TEST(FormatComparison, TextHasARowPerModeAndJsonTheSameFigures)
{
    // One comparison is formatted as text, JSON and CSV in turn, so the three outputs can be held
    // against the same figures.
    Comparison comparison = Compare(Record(kOff, kOn), Record(Times(kOff, 2), Times(kOn, 2)), "a.json", "b.json");
    std::string text = FormatComparison(comparison, OutputFormat::Text);
    // The fixed part ends at the opening of the first interval. The bounds are left to the pattern
    // below, which checks their form and sign but not their digits.
    EXPECT_TRUE(text.starts_with("Before: a.json\nAfter:  b.json\n"
                                 "Each side's figure is the geometric mean of the medians of its runs in blocks, in the "
                                 "order made, in ms.\n"
                                 "mode                                   before      after     change  95% interval          verdict\n"
                                 "copy, double-buffered off                83.2      166.5   +100.0 %  [+"))
        << text;
    // The group repeated {2} demands two consecutive mode rows, followed directly by the line on
    // Holm's correction and the note. A dot does not match a line break, so the note has to be a
    // single line.
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n(copy, double-buffered o(ff|n) +[0-9.]+ +[0-9.]+ +\+100\.0 % +)"
                                                   R"(\[\+[0-9.]+ %, \+[0-9.]+ %\] +slower\n){2})"
                                                   R"(Verdicts and intervals are corrected for 2 modes at once \(Holm\)\.\n)"
                                                   R"(Note: one batch a side cannot see .*\.\n$)")))
        << text;

    auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    // The array is compared whole, so an added, missing or renamed key in a side fails here.
    EXPECT_EQ(json["sides"], nlohmann::json::parse(R"([
        {"name": "a.json", "batches": 1, "complete": true, "unsteady": [], "same_as_first": false},
        {"name": "b.json", "batches": 1, "complete": true, "unsteady": [], "same_as_first": false}])"));
    ASSERT_EQ(json["comparisons"].size(), 1u);
    EXPECT_EQ(json["comparisons"][0]["before"], "a.json");
    EXPECT_EQ(json["comparisons"][0]["after"], "b.json");
    ASSERT_EQ(json["comparisons"][0]["modes"].size(), 2u);
    const auto& off = json["comparisons"][0]["modes"][0];
    EXPECT_EQ(off["mode"], "copy, double-buffered off");
    EXPECT_EQ(off["path"], "copy");
    EXPECT_EQ(off["vsync"], nullptr);
    EXPECT_EQ(off["double_buffered"], false);
    EXPECT_EQ(off["unit"], "ms");
    EXPECT_EQ(off["figure"], kBetweenRecords.Figure);
    // Exact equality is meant: JSON gives the unrounded figure, where the text shows 83.2 and the
    // CSV 83.2406.
    EXPECT_EQ(off["figure_before"], Later(comparison.Modes[0]).Times.Before);
    // Doubling each run doubles the medians exactly, but their geometric mean may differ in the
    // last bits, so this check allows a few units in the last place.
    EXPECT_DOUBLE_EQ(off["figure_after"].get<double>(), 2 * off["figure_before"].get<double>());
    EXPECT_EQ(off["change_percent"], 100.0);
    EXPECT_GT(off["ratio_ci95"][0].get<double>(), 1);
    EXPECT_EQ(off["verdict"], "slower");
    EXPECT_EQ(off["latency"], nullptr) << "the copy path presents nothing";

    std::string csv = FormatComparison(comparison, OutputFormat::Csv);
    // The description contains a comma, so the CSV has to quote it. It has no characters that are
    // special in a regular expression and can be put into the pattern unescaped.
    const std::string figure = "\"the geometric mean of the medians of its runs in blocks, in the order made\"";
    // regex_match must cover the whole output, so an extra row or trailing text fails. The figures
    // are the square roots of 82 * 84.5 and 70 * 72, and twice those, to four decimals.
    EXPECT_TRUE(std::regex_match(csv, std::regex(R"(measure,path,double_buffered,unit,figure,figure_before,figure_after,)"
                                                 R"(change_percent,ratio_low,ratio_high,verdict,batches_before,batches_after,)"
                                                 R"(before,after\n)"
                                                 "time,copy,off,ms," + figure + R"(,83\.2406,166\.4812,100\.00,1\.[0-9]{4},)"
                                                 R"([12]\.[0-9]{4},slower,1,1,a\.json,b\.json\n)"
                                                 "time,copy,on,ms," + figure + R"(,70\.9930,141\.9859,100\.00,1\.[0-9]{4},)"
                                                 R"([12]\.[0-9]{4},slower,1,1,a\.json,b\.json\n)")))
        << csv;
}

// Records as sides of one batch each, named a.json, b.json, c.json ...
Comparison CompareRecords(const std::vector<BatchReport>& records)
{
    std::vector<ComparedSide> sides;
    for (const BatchReport& record : records) {
        // The letter comes from the number of sides already added, so it must be read before
        // push_back: 0 gives a, 1 gives b. This gives letters for up to 26 records.
        const std::string name(1, static_cast<char>('a' + sides.size()));
        sides.push_back({name + ".json", {record}, {name + ".json"}});
    }
    return CompareAll(sides);
}

// Holm's correction covers every mode of every side at once: +80 % on six
// runs a side (p = 0.022) is called against the first alone, among two
// modes, but not among the four comparisons of three sides, where only a
// tripling (p = 0.005) stays.
TEST(CompareAll, CorrectsForEveryModeOfEverySideAtOnce)
{
    // The two blocks have medians 100 and 110. That spread between blocks gives the comparison its
    // uncertainty; with equal medians any change beyond the floor would have p = 0, and the
    // correction would make no difference.
    const std::vector<std::int64_t> two{100, 100, 100, 110, 110, 110};
    const BatchReport same = Record(two, two), plus80 = Record(Times(two, 1.8), two), tripled = Record(Times(two, 3), two);
    // With two sides Holm doubles the smallest p: 2 * 0.022 = 0.044, under 5 %, so +80 % is
    // called. With three sides it is 4 * 0.022 = 0.088 and is not. When the third side is tripled,
    // 4 * 0.005 = 0.02 passes first, and +80 % comes second at 3 * 0.022 = 0.066, still too much.
    // The unchanged second mode is never called, yet it counts towards the number of comparisons.
    const struct {
        const char* name;
        std::vector<BatchReport> sides;
        std::vector<std::vector<const char*>> verdicts;  // a row per mode, a column per later side
    } cases[] = {
        {"two sides", {same, plus80}, {{"slower"}, {"no clear change"}}},
        {"three sides", {same, plus80, same}, {{"no clear change", "no clear change"}, {"no clear change", "no clear change"}}},
        {"three sides, one tripled", {same, plus80, tripled}, {{"no clear change", "slower"}, {"no clear change", "no clear change"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Comparison comparison = CompareRecords(c.sides);
        // Two modes for each side after the first: 2 comparisons with two sides, 4 with three. The
        // first side is not compared with itself.
        EXPECT_EQ(comparison.ComparedAtOnce(), 2 * (c.sides.size() - 1));
        ASSERT_EQ(comparison.Modes.size(), c.verdicts.size());
        for (std::size_t mode = 0; mode < c.verdicts.size(); ++mode) {
            ASSERT_EQ(comparison.Modes[mode].Against.size(), c.verdicts[mode].size());
            for (std::size_t side = 0; side < c.verdicts[mode].size(); ++side) {
                // Against has an entry for each later side, empty where that side lacks the mode.
                // All sides here have both modes, so value() finds one and would throw otherwise.
                const Change& change = comparison.Modes[mode].Against[side].value().Times.Verdict;
                EXPECT_EQ(VerdictText(change, Measure::Time), c.verdicts[mode][side]) << mode << ", " << side;
                // What is said not to be told apart is what Holm over all of them would not call.
                if (change.verdict == Verdict::NoClearChange) {
                    // A change without a verdict must lie within the range reported as not told
                    // apart. This matters for +80 % among four comparisons, where the range has to
                    // be wide enough to include 1.8.
                    EXPECT_TRUE(change.untold->Holds(change.ratio));
                }
            }
        }
    }
}

// Three records, the third without one of the first's modes and with one
// of its own, on another window manager: one table, the first side's
// figure, then a column group for each later side, blank where it lacks the
// mode; every note says which side it is of.
TEST(FormatComparison, ThreeSidesReadAsOneTableWithAColumnGroupPerLaterSide)
{
    BatchReport third = Record(kOff, kOn);
    // Changing path and buffering turns this mode's key into "put, double-buffered off". The third
    // record thus lacks "copy, double-buffered on", which leaves two comparisons against the
    // second side and one against the third: 3 in all.
    third.Modes[1].Path = DrawPath::Put;
    third.Modes[1].DoubleBuffered = false;
    third.MachineFacts.Display.windowManager = "sway";
    const Comparison comparison = CompareRecords({Record(kOff, kOn), Record(Times(kOff, 2), Times(kOn, 2)), third});
    EXPECT_EQ(comparison.ComparedAtOnce(), 3u);

    const std::string text = FormatComparison(comparison, OutputFormat::Text);
    // Either sign is accepted at both bounds, because the same pattern serves the doubled side and
    // the unchanged one, whose interval reaches to both sides of zero.
    const std::string interval = R"(\[[-+][0-9.]+ %, [-+][0-9.]+ %\])";
    const std::regex expected(
        "1: a\\.json\n2: b\\.json\n3: c\\.json\n"
        "Machines of 1 and 3 differ in window_manager: Openbox -> sway\n"
        "Each side's figure is the geometric mean of the medians of its runs in blocks, in the order made, in ms\\.\n"
        "mode                                        1          2     change  95% interval          verdict          3"
        "     change  95% interval          verdict\n"
        "copy, double-buffered off                83\\.2      166\\.5   \\+100\\.0 %  " + interval + " +slower  +83\\.2"
        "     \\+0\\.0 %  " + interval + " +no clear change\n"
        "copy, double-buffered on                 71\\.0      142\\.0   \\+100\\.0 %  " + interval + " +slower\n"
        "copy, double-buffered off, 3 against 1: changes between -[0-9.]+ % and \\+[0-9.]+ % cannot be told apart on "
        "these records\n"
        "Verdicts and intervals are corrected for 3 comparisons at once \\(Holm\\): every mode of every side against 1\\.\n"
        "Note: one batch a side cannot see .*\\.\n"
        "copy, double-buffered on: in 1, not in 3\n"
        "put, double-buffered off: in 3, not in 1\n");
    // The pattern must cover the whole text. The row of the mode missing in side 3 therefore has
    // to end right after the verdict for side 2, with no trailing blanks.
    EXPECT_TRUE(std::regex_match(text, expected)) << text;

    const std::string csv = FormatComparison(comparison, OutputFormat::Csv);
    // CSV has one row for each comparison made, ordered by mode and then by later side: off
    // against b, off against c, on against b. The mode that c lacks gives no row.
    EXPECT_TRUE(std::regex_match(csv, std::regex("measure,[a-z_,]+,before,after\n"
                                                 "time,copy,off,ms,\"[^\"]+\",83\\.2406,166\\.4812,[0-9.,]+,slower,1,1,a\\.json,b\\.json\n"
                                                 "time,copy,off,ms,\"[^\"]+\",83\\.2406,83\\.2406,[0-9.,]+,no clear change,1,1,a\\.json,c\\.json\n"
                                                 "time,copy,on,ms,\"[^\"]+\",70\\.9930,141\\.9859,[0-9.,]+,slower,1,1,a\\.json,b\\.json\n")))
        << csv;

    const auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    ASSERT_EQ(json["sides"].size(), 3u);
    EXPECT_EQ(json["sides"][2]["name"], "c.json");
    ASSERT_EQ(json["comparisons"].size(), 2u);
    // JSON groups by later side rather than by mode, so index 1 is c.json against a.json, and the
    // window manager's difference and the unmatched modes belong to that entry alone.
    const auto& againstThird = json["comparisons"][1];
    EXPECT_EQ(againstThird["before"], "a.json");
    EXPECT_EQ(againstThird["after"], "c.json");
    EXPECT_EQ(againstThird["machine_differences"],
              nlohmann::json::parse(R"([{"field": "window_manager", "before": "Openbox", "after": "sway"}])"));
    ASSERT_EQ(againstThird["modes"].size(), 1u);
    EXPECT_EQ(againstThird["modes"][0]["figure_after"], againstThird["modes"][0]["figure_before"]);
    EXPECT_EQ(againstThird["modes"][0]["verdict"], "no clear change");
    EXPECT_EQ(againstThird["only_before"], nlohmann::json::array({"copy, double-buffered on"}));
    EXPECT_EQ(againstThird["only_after"], nlohmann::json::array({"put, double-buffered off"}));
    // What the third record lacks must not shorten the comparison with the second, which still has
    // both modes.
    EXPECT_EQ(json["comparisons"][0]["modes"].size(), 2u);
}

// A side's name is one CSV field, whatever it holds.
TEST(FormatComparison, CsvQuotesANameWithACommaOrAQuote)
{
    const Comparison comparison = Compare(Record(kOff, kOn), Record(kOff, kOn), "runs, \"old\"/", "new/");
    const std::string csv = FormatComparison(comparison, OutputFormat::Csv);
    // The name with a comma and quotes is enclosed in quotes, with its inner quotes doubled, while
    // "new/" stays bare. The search starts at the two batch counts, so it also shows that the
    // names are the last fields of the row.
    EXPECT_NE(csv.find(",1,1,\"runs, \"\"old\"\"/\",new/\n"), std::string::npos) << csv;
}

// One comparison judged under a rule.
Change JudgedOne(const VerdictRule& rule, std::vector<double> before, std::vector<double> after)
{
    // In a family of one, Holm multiplies p by 1, so the rule's own result is seen uncorrected.
    // The result is returned by value and so outlives the temporary vector it is taken from.
    return Judge(rule, std::vector<ComparedRuns>{{std::move(before), std::move(after)}}).front();
}

// Six runs make two blocks of three a side. The worked case: block medians
// 100 and 110 against 121 and 133.1, a change of exactly +21 %; log
// medians' standard deviation ln(1.1)/sqrt(2) a side, standard error
// 0.0673945 with 2 degrees (t = 4.302653): interval exp(ln 1.21 +- 0.289971).
// Beyond the 15 % floor by 0.050858, t = 0.75464: p = 0.529, no verdict; the
// changes not told apart lie within exp(+-(ln 1.15 + 0.289971)): -34.9 % to +53.7 %.
TEST(Judge, CallsOnlyChangesWhoseIntervalClearsTheNoiseFloor)
{
    // Both blocks of three have the median 100, so there is no spread between blocks, and a scaled
    // copy gives an interval of zero width.
    const std::vector<double> steady{100, 102, 98, 101, 99, 100};
    auto times = [](std::vector<double> runs, double factor) {
        for (double& run : runs) run *= factor;
        return runs;
    };
    // With no spread, only the floor decides: 1.12 lies within 1.15 and gets p = 1, while 1.2 lies
    // beyond it and gets p = 0. On the way down the limit is 1 / 1.15 = 0.870, so 5/6 = 0.833
    // counts as lower. The worked case alone has a real interval.
    const struct {
        const char* name;
        std::vector<double> before, after;
        Verdict verdict;
        double low, high, untoldHigh, pValue;
    } cases[] = {
        {"the same", steady, steady, Verdict::NoClearChange, 1, 1, 1.15, 1},
        {"12 %: within the floor", steady, times(steady, 1.12), Verdict::NoClearChange, 1.12, 1.12, 1.15, 1},
        {"20 % slower", steady, times(steady, 1.2), Verdict::Higher, 1.2, 1.2, 1.15, 0},
        {"a sixth faster", steady, times(steady, 5.0 / 6), Verdict::Lower, 5.0 / 6, 5.0 / 6, 1.15, 0},
        {"worked", {100, 100, 100, 110, 110, 110}, {121, 121, 121, 133.1, 133.1, 133.1}, Verdict::NoClearChange,
         0.9054215, 1.6170369, 1.5368532, 0.5292221},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Change change = JudgedOne(kBetweenRecords, c.before, c.after);
        EXPECT_EQ(change.verdict, c.verdict);
        ASSERT_TRUE(change.interval && change.untold);
        EXPECT_NEAR(change.interval->low, c.low, 1e-6);
        EXPECT_NEAR(change.interval->high, c.high, 1e-6);
        EXPECT_NEAR(change.untold->high, c.untoldHigh, 1e-6);
        EXPECT_NEAR(change.untold->low, 1 / c.untoldHigh, 1e-6) << "the floor is even in logs";
        EXPECT_NEAR(change.pValue, c.pValue, 1e-6);
    }
    // The floor is symmetric as a ratio, not in percent: 1 / 1.15 is -13.0 %, opposite +15.0 %.
    EXPECT_EQ(UntoldText(JudgedOne(kBetweenRecords, steady, steady)),
              "changes between -13.0 % and +15.0 % cannot be told apart on these records");
}

TEST(Judge, PairsOfATurnAreComparedUnderTheirOwnFloor)
{
    // Each derived run is its own turn's run times a constant, so the paired ratios have no spread
    // at all, however much the turns differ.
    const std::vector<double> off{100, 80, 120, 130, 110, 120};  // the machine wanders; the pairs keep the ratio
    std::vector<double> faster, within;
    for (double run : off) {
        faster.push_back(run * 0.9);
        within.push_back(run * 1.02);
    }
    // 0.9 in every turn gives the interval exactly 0.9, beyond the 3 % floor used within a batch;
    // 1.02 is steady too, but inside that floor.
    EXPECT_EQ(JudgedOne(kWithinBatch, off, faster).verdict, Verdict::Lower);
    EXPECT_NEAR(JudgedOne(kWithinBatch, off, faster).interval->low, 0.9, 1e-9);
    EXPECT_EQ(JudgedOne(kWithinBatch, off, within).verdict, Verdict::NoClearChange);
    // The same runs judged as separate records are not paired. The block medians before are 100
    // and 120, a spread that enters the interval, and a ratio of 0.9 is also inside the 15 % floor
    // of this rule.
    EXPECT_EQ(JudgedOne(kBetweenRecords, off, faster).verdict, Verdict::NoClearChange)
        << "unpaired, the wandering hides it";
}

// Runs of each turn: `before` and `before` times exp(`logRatio`) turn by turn.
ComparedRuns Turns(const std::vector<double>& before, const std::vector<double>& logRatios)
{
    // The log ratios are repeated as often as the turns need, so {-0.1, 0.1} alternates over six
    // turns and a single value applies to them all. The list must not be empty, as its size is the
    // divisor of the remainder.
    ComparedRuns runs{before, {}};
    for (std::size_t turn = 0; turn < before.size(); ++turn)
        runs.after.push_back(before[turn] * std::exp(logRatios[turn % logRatios.size()]));
    return runs;
}

// The turns' log ratios, each turn's after against its before, as a batch
// pairs them. Ten turns of a machine that wanders, after x1.3 with 2 % of
// jitter: one run of the after side held up three times as long leaves the
// verdict standing and its interval narrow, where the plain mean's would
// stretch from +14 % to +86 %.
// Alternating +-10 % a turn, six turns call nothing and cannot tell 10 %
// apart: their winsorized spread 0.1095 needs about 86 turns for 10 %
// beyond the 3 % floor, with power 0.9 at 5 %, as at the last of four
// steps of Holm's correction; the same spread at the first of four (at
// 1.25 %) needs about 116.
TEST(JudgeWithinBatch, EachTurnCountsAndAStrayRunDoesNot)
{
    const std::vector<double> wandering{100, 80, 120, 130, 110, 95, 140, 90, 105, 125};
    const std::vector<double> jitter{0.02, -0.01, 0.0, 0.015, -0.02, 0.01, -0.005, 0.02, -0.015, 0.005};
    std::vector<double> x13 = jitter, x13Stray;
    // Adding in logs multiplies the ratios, so each turn becomes 1.3 times its jittered ratio. The
    // stray is made in the same way: turn 6 ends at about 1.3 * 3 = 3.9 times its before run.
    for (double& logRatio : x13) logRatio += std::log(1.3);
    x13Stray = x13;
    x13Stray[6] += std::log(3.0);
    const std::vector<double> six(6, 100), nothing{0.0};
    const struct {
        const char* name;
        // The other members only decide at which step of Holm the first is judged. Three exact
        // doublings have p = 0 and go before it, leaving it the full 5 %. Three unchanged ones
        // have p = 1, so it comes first and has to pass 5 % / 4 = 1.25 %, which raises the turns
        // needed from 86 to 116.
        std::vector<ComparedRuns> family;  // the first is checked
        const char* verdict;
        double low, high;  // the interval lies within
    } cases[] = {
        {"x1.3 in every turn", {Turns(wandering, x13)}, "slower", 1.27, 1.33},
        {"x1.3, one run three times as long", {Turns(wandering, x13Stray)}, "slower", 1.25, 1.36},
        {"identical but for 2 % of jitter", {Turns(wandering, jitter)}, "no clear change", 0.98, 1.02},
        {"+-10 % a turn, six turns", {Turns(six, {-0.1, 0.1})}, "too few runs to tell apart 10 %: about 86 needed", 0.79,
         1.26},
        {"+-10 % a turn, last of four at Holm's",
         {Turns(six, {-0.1, 0.1}), Turns(six, {std::log(2.0)}), Turns(six, {std::log(2.0)}), Turns(six, {std::log(2.0)})},
         "too few runs to tell apart 10 %: about 86 needed", 0.79, 1.26},
        // Its interval at Holm's first step: 95 % for all four at once.
        {"+5 % +-10 %, first of four at Holm's",
         {Turns(six, {0.15, -0.05}), Turns(six, nothing), Turns(six, nothing), Turns(six, nothing)},
         "too few runs to tell apart 10 %: about 116 needed", 0.71, 1.55},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Change> changes = Judge(kWithinBatch, c.family);
        const Change& change = changes.front();
        EXPECT_EQ(VerdictText(change, Measure::Time), c.verdict);
        ASSERT_TRUE(change.interval);
        EXPECT_GE(change.interval->low, c.low) << IntervalText(change.interval);
        EXPECT_LE(change.interval->high, c.high) << IntervalText(change.interval);
        // Checks both directions at once: the verdict of too few runs appears exactly when more
        // turns are needed than the family's first member has. A call that is made therefore never
        // comes with a larger number of runs needed.
        EXPECT_EQ(change.verdict == Verdict::TooFewToTellApart, change.runsNeeded > c.family.front().before.size())
            << "a verdict, or no clear change, only with enough turns: " << change.runsNeeded;
    }
}

// The batch of the report: six turns of copy and put, double buffering off
// and on, put 3 to 4.1 times as long as copy in every turn, the later turns
// slower. Two blocks of three turns a side gave one degree of freedom and
// no verdict; every turn's own ratio calls it, after Holm over the four
// comparisons.
TEST(JudgeWithinBatch, SixTurnsOfPutThreeToFourTimesCopysAreSlower)
{
    // Mode() gives a copy-path mode, so the path is set afterwards. The warmup argument is left
    // out, as this test looks at the measured runs only.
    auto mode = [](DrawPath path, bool doubleBuffered, std::vector<std::int64_t> runs) {
        ModeFigures figures = Mode(doubleBuffered, std::move(runs));
        figures.Path = path;
        return figures;
    };
    // Only the machine facts and sizes of the baseline are wanted; its two empty modes are
    // replaced on the next line. The figures at the same position in the four modes belong to the
    // same turn, and the pairing depends on that.
    BatchReport batch = Record({}, {});
    batch.Modes = {mode(DrawPath::Copy, false, {92, 84, 97, 87, 93, 85}), mode(DrawPath::Copy, true, {90, 85, 95, 88, 92, 86}),
                   mode(DrawPath::Put, false, {275, 262, 292, 350, 380, 345}),
                   mode(DrawPath::Put, true, {270, 264, 290, 352, 377, 348})};
    const std::string text = FormatReport(batch, OutputFormat::Text);
    // The pattern asks for a change of +200 to +299 %, that is three to four times as long. The
    // first turn with buffering off has 275 / 92 = 2.99 and the fifth 380 / 93 = 4.09, and the
    // estimate falls between.
    for (const char* question : {"put against copy, double-buffered off", "put against copy, double-buffered on"})
        EXPECT_TRUE(std::regex_search(text, std::regex(std::string("\\n") + question + R"( .* \+2[0-9]{2}\.[0-9] % .* slower\n)")))
            << text;
}

TEST(CorrectForSeveral, KeepsAVerdictOnlyWhereHolmKeepsItSignificant)
{
    std::vector<Change> changes(3);
    // Holm goes by size: 0.01 * 3 = 0.03, then 0.03 * 2 = 0.06, then 0.04 * 1 = 0.04. The last is
    // raised to 0.06, because a corrected value may not fall below the one before it. This is why
    // 0.04 loses its verdict although it is under 5 % by itself.
    const double pValues[] = {0.01, 0.04, 0.03};  // Holm: 0.03, 0.06, 0.06
    for (std::size_t i = 0; i < changes.size(); ++i) {
        changes[i].pValue = pValues[i];
        changes[i].verdict = Verdict::Higher;
    }
    // Corrects the elements in place and keeps their positions, so the checks below use the
    // original indices.
    CorrectForSeveral(changes);
    EXPECT_EQ(changes[0].verdict, Verdict::Higher);
    EXPECT_EQ(changes[1].verdict, Verdict::NoClearChange);
    EXPECT_EQ(changes[2].verdict, Verdict::NoClearChange);
}

TEST(Unsteady, WhenTheHalvesDifferBeyondTheirSpread)
{
    const std::vector<double> steady{100, 101, 99, 100, 102, 98, 100, 101, 99, 100, 102, 98};
    // The second half repeats the first with 20 added: the halves centre on 100 and 120, while the
    // runs in each stay within 2 of the centre. In the steady list both halves centre on 100.
    const std::vector<double> slowed{100, 101, 99, 100, 102, 98, 120, 121, 119, 120, 122, 118};
    EXPECT_FALSE(Unsteady(steady));
    EXPECT_TRUE(Unsteady(slowed));
    // A jump of 30 % between two runs is not reported: with one run in each half there is no
    // spread to measure it against.
    EXPECT_FALSE(Unsteady(std::vector<double>{100, 130})) << "too few runs to tell";
}

// Older records kept whether shared memory was used under the machine, and
// had no microseconds: they are read all the same.
TEST(ReadRecord, ReadsOlderRecordsWithSharedMemoryUnderTheMachine)
{
    // Starts from a record in the present form and turns it into the older one by adding the
    // machine's entry and removing both microsecond lists from each mode.
    auto json = nlohmann::json::parse(RecordJson(Record(kOff, kOn)));
    json["machine"]["shared_memory"] = {{"used", false}, {"why_not", "the display is remote"}};
    for (auto& mode : json["modes"]) {
        mode.erase("us");
        mode.erase("warmup_us");
    }
    BatchReport read = ReadRecord(json.dump());
    EXPECT_EQ(read.MachineFacts.Display.sharedMemoryWhyNot, "the display is remote");
    // The fact about the whole machine is not passed on to the modes: their own field stays unset,
    // which is different from a mode that says shared memory was not used.
    EXPECT_FALSE(read.Modes[0].SharedMemory);
    // Without microseconds the run times are the whole milliseconds as doubles. The braces hold
    // two iterators, which cannot become doubles, so the vector is built from the range and not
    // from a list of two elements.
    EXPECT_EQ(RunTimes(read.Modes[0]), (std::vector<double>{kOff.begin(), kOff.end()}));
}

// A record holds each run's microseconds too; one without them (older) is
// read by its milliseconds.
TEST(RunTimes, AreTheMicrosecondsWhereEveryRunHasThemElseTheMilliseconds)
{
    ModeFigures mode;
    mode.Milliseconds = {12, 13};
    EXPECT_EQ(RunTimes(mode), (std::vector<double>{12, 13}));
    // Once there is one microsecond figure for each run, these win over the milliseconds still
    // set: 12345 becomes 12.345 ms where the milliseconds gave 12.
    mode.Microseconds = {12345, 12801};
    EXPECT_EQ(RunTimes(mode), (std::vector<double>{12.345, 12.801}));
    BatchReport report = ReadRecord(RecordJson(Record(kOff, kOn)));
    // Eight figures for the eight runs of kOff, and one for the single warmup run, so every run
    // has its microseconds when the record is written and read again.
    report.Modes[0].Microseconds = {83456, 80012, 90001, 78999, 85000, 84020, 120300, 82001};
    report.Modes[0].WarmupMicroseconds = {99999};
    BatchReport read = ReadRecord(RecordJson(report));
    EXPECT_EQ(read.Modes[0].Microseconds, report.Modes[0].Microseconds);
    EXPECT_EQ(read.Modes[0].WarmupMicroseconds, report.Modes[0].WarmupMicroseconds);
}

}  // namespace
