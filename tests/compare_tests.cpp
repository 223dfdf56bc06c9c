// Records read back as they were written, and two records compared.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "report.h"
#include "compare.h"
#include "record.h"
#include "sample_modes.h"

using namespace app;

namespace {

BatchReport Record(std::vector<std::int64_t> off, std::vector<std::int64_t> on)
{
    BatchReport report;
    report.Version = "1.0.0.0";
    report.ImageDir = "/srv/사진/";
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
    display.sharedMemoryWhyNot = "the display is remote";
    display.windowManager = "Openbox";
    report.MachineFacts.CpuModel = "AMD EPYC";
    report.MachineFacts.LogicalCores = 2;
    report.MachineFacts.Kernel = "6.1.0";
    report.MachineFacts.ProgramVersion = "1.0.0.0";
    report.MachineFacts.BuildType = "Release";
    report.MachineFacts.TimeUtc = "2026-12-16T13:45:07Z";
    report.Pictures = {{"1920_1280_1.jpg", 375236, "JPEG", 1920, 1280, std::string(64, 'a')}};
    report.Modes = {Mode(false, std::move(off), {120}), Mode(true, std::move(on), {130})};
    return report;
}

const std::vector<std::int64_t> kOff{83, 81, 90, 79, 85, 84, 120, 82}, kOn{70, 71, 69, 75, 72};

std::vector<std::int64_t> Times(const std::vector<std::int64_t>& figures, int factor)
{
    std::vector<std::int64_t> scaled;
    for (auto figure : figures) scaled.push_back(figure * factor);
    return scaled;
}

TEST(ReadRecord, ReadsBackWhatWasWritten)
{
    BatchReport written = Record(kOff, kOn);
    written.MachineFacts.Display.refreshHz = 59.95;
    written.MachineFacts.Display.compositing = true;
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
    EXPECT_EQ(read.MachineFacts.Display.sharedMemoryWhyNot, "the display is remote");
    EXPECT_EQ(read.Pictures[0].Sha256, std::string(64, 'a'));
}

// Each mode's path, vsync and presentations come back; records made before
// there were paths read as copy.
TEST(ReadRecord, ReadsBackEachModesPathAndPresentations)
{
    BatchReport written = Record(kOff, kOn);
    written.Modes[0].Path = DrawPath::Shm;
    written.Modes[1].Path = DrawPath::Present;
    written.Modes[1].Vsync = false;
    written.Modes[1].Presentations = {{600, 0, 598, 2, 31}, {599, 1, 599, 0, 30}, {600, 0, 600, 0, 29},
                                      {600, 0, 600, 0, 30}, {600, 0, 600, 0, 30}};
    BatchReport read = ReadRecord(RecordJson(written));
    EXPECT_EQ(RecordJson(read), RecordJson(written));
    EXPECT_EQ(read.Modes[0].Path, DrawPath::Shm);
    EXPECT_EQ(read.Modes[1].Path, DrawPath::Present);
    EXPECT_EQ(read.Modes[1].Vsync, false);
    EXPECT_EQ(read.Modes[1].Presentations, written.Modes[1].Presentations);
    EXPECT_EQ(ModeKey(read.Modes[1]), "present-async, double-buffered on");

    auto json = nlohmann::json::parse(RecordJson(written));
    json["modes"][0].erase("path");
    EXPECT_EQ(ReadRecord(json.dump()).Modes[0].Path, DrawPath::Copy);
    json["modes"][0]["path"] = "teleport";
    try {
        ReadRecord(json.dump());
        ADD_FAILURE() << "read a mode of an unknown path";
    } catch (const RecordError& error) {
        EXPECT_EQ(std::string(error.what()), "no such draw path: \"teleport\"");
    }
}

TEST(ReadRecord, SaysWhatIsWrongWithATextThatIsNoRecord)
{
    auto record = nlohmann::json::parse(RecordJson(Record(kOff, kOn)));
    auto without = [&](const char* key) {
        auto changed = record;
        changed.erase(key);
        return changed.dump();
    };
    auto with = [&](const char* key, nlohmann::json value) {
        auto changed = record;
        changed[key] = value;
        return changed.dump();
    };
    const struct {
        std::string text, message;
    } cases[] = {
        {"", "no JSON"},
        {"{\"program\": ", "no JSON"},
        {"[1, 2]", "no record of Pic_Swap's (no \"program\": \"Pic_Swap\")"},
        {"{\"program\": \"other\"}", "no record of Pic_Swap's (no \"program\": \"Pic_Swap\")"},
        {without("modes"), "key 'modes' not found"},
        {without("machine"), "key 'machine' not found"},
        {with("count", "many"), "type must be number, but is string"},
    };
    for (const auto& c : cases) {
        try {
            ReadRecord(c.text);
            ADD_FAILURE() << "read " << c.text;
        } catch (const RecordError& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.text;
        }
    }
}

std::vector<std::int64_t> Halved(const std::vector<std::int64_t>& figures)
{
    std::vector<std::int64_t> halved;
    for (auto figure : figures) halved.push_back(figure / 2);
    return halved;
}

TEST(Compare, SaysForEachModeWhetherItGotFasterOrSlower)
{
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
        EXPECT_FALSE(comparison.PerDrawPerMegapixel);
        EXPECT_TRUE(comparison.MachineDifferences.empty());
        EXPECT_FALSE(comparison.PicturesDiffer);
        ASSERT_EQ(comparison.Modes.size(), 2u);
        for (const ModeComparison& mode : comparison.Modes) {
            SCOPED_TRACE(ModeKey(mode.Before));
            EXPECT_EQ(mode.Verdict, c.verdict);
            EXPECT_NEAR(mode.ChangePercent, c.change, 1);
            EXPECT_EQ(mode.Ratio.Holds(1), c.change == 0) << mode.Ratio.low << " " << mode.Ratio.high;
        }
    }
}

TEST(Compare, AnotherWindowSizeOrCountComparesTimePerDrawPerMegapixel)
{
    BatchReport bigger = Record(Times(kOff, 2), Times(kOn, 2));
    bigger.WindowWidth *= 2;  // twice the pixels in twice the time: no change
    BatchReport moreDraws = Record(Times(kOff, 2), Times(kOn, 2));
    moreDraws.Count *= 2;
    for (const BatchReport& after : {bigger, moreDraws}) {
        Comparison comparison = Compare(Record(kOff, kOn), after, "a.json", "b.json");
        EXPECT_TRUE(comparison.PerDrawPerMegapixel);
        ASSERT_EQ(comparison.Modes.size(), 2u);
        EXPECT_EQ(comparison.Modes[0].Verdict, "no clear change");
        // 83.5 ms for 600 draws of half a megapixel
        EXPECT_NEAR(comparison.Modes[0].MedianBefore, 83.5 / 600 / 0.5, 1e-9);
        EXPECT_NE(FormatComparison(comparison, OutputFormat::Text)
                      .find("The window sizes or counts differ: comparing milliseconds per draw per megapixel.\n"),
                  std::string::npos);
    }
}

TEST(Compare, ListsTheMachineFieldsThatDifferButNotTheTime)
{
    BatchReport after = Record(kOff, kOn);
    after.MachineFacts.Display.serverRelease = 12101008;
    after.MachineFacts.Display.windowManager.reset();
    after.MachineFacts.Display.compositing = true;
    after.MachineFacts.TimeUtc = "2026-12-17T08:00:00Z";
    after.Pictures[0].Sha256 = std::string(64, 'b');
    Comparison comparison = Compare(Record(kOff, kOn), after, "a.json", "b.json");
    std::vector<std::string> fields;
    for (const FieldDifference& difference : comparison.MachineDifferences) fields.push_back(difference.Field);
    EXPECT_EQ(fields, (std::vector<std::string>{"server.release", "window_manager", "compositing_manager"}));
    EXPECT_EQ(comparison.MachineDifferences[1].Before, "Openbox");
    EXPECT_EQ(comparison.MachineDifferences[1].After, "null");
    EXPECT_TRUE(comparison.PicturesDiffer);
    std::string text = FormatComparison(comparison, OutputFormat::Text);
    EXPECT_NE(text.find("Machines differ in server.release: 12101007 -> 12101008\n"), std::string::npos) << text;
    EXPECT_NE(text.find("The pictures differ.\n"), std::string::npos) << text;
}

TEST(Compare, ModesOfOneRecordAloneAreNamed)
{
    BatchReport before = Record(kOff, kOn), after = Record(kOff, kOn);
    before.Modes.pop_back();
    after.Modes.erase(after.Modes.begin());
    Comparison comparison = Compare(before, after, "a.json", "b.json");
    EXPECT_TRUE(comparison.Modes.empty());
    EXPECT_EQ(comparison.OnlyBefore, std::vector<std::string>{"copy, double-buffered off"});
    EXPECT_EQ(comparison.OnlyAfter, std::vector<std::string>{"copy, double-buffered on"});
}

TEST(FormatComparison, TextHasARowPerModeAndJsonTheSameFigures)
{
    Comparison comparison = Compare(Record(kOff, kOn), Record(Times(kOff, 2), Times(kOn, 2)), "a.json", "b.json");
    std::string text = FormatComparison(comparison, OutputFormat::Text);
    EXPECT_TRUE(text.starts_with("Before: a.json\nAfter:  b.json\n"
                                 "mode                                   before      after   change  95% interval          verdict\n"
                                 "copy, double-buffered off                83.5      167.0  +100.0%  [+"))
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\n(copy, double-buffered o(ff|n) +[0-9.]+ +[0-9.]+ +\+100\.0% +)"
                                                   R"(\[\+[0-9.]+%, \+[0-9.]+%\] +slower\n){2}$)")))
        << text;

    auto json = nlohmann::json::parse(FormatComparison(comparison, OutputFormat::Json));
    EXPECT_EQ(json["unit"], "ms");
    ASSERT_EQ(json["modes"].size(), 2u);
    const auto& off = json["modes"][0];
    EXPECT_EQ(off["mode"], "copy, double-buffered off");
    EXPECT_EQ(off["path"], "copy");
    EXPECT_EQ(off["vsync"], nullptr);
    EXPECT_EQ(off["double_buffered"], false);
    EXPECT_EQ(off["median_before"], 83.5);
    EXPECT_EQ(off["median_after"], 167.0);
    EXPECT_EQ(off["change_percent"], 100.0);
    EXPECT_GT(off["ratio_ci95"][0].get<double>(), 1);
    EXPECT_EQ(off["verdict"], "slower");

    std::string csv = FormatComparison(comparison, OutputFormat::Csv);
    EXPECT_TRUE(std::regex_match(csv, std::regex(R"(path,double_buffered,median_before,median_after,change_percent,ratio_low,)"
                                                 R"(ratio_high,verdict\n)"
                                                 R"(copy,off,83\.5000,167\.0000,100\.00,1\.[0-9]{4},)"
                                                 R"([12]\.[0-9]{4},slower\n)"
                                                 R"(copy,on,71\.0000,142\.0000,100\.00,1\.[0-9]{4},)"
                                                 R"([12]\.[0-9]{4},slower\n)")))
        << csv;
}

}  // namespace
