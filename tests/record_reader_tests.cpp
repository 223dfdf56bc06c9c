// Records come from other machines: every field is checked for its type and
// range, and files are read only as far as a record can go, so that an
// impossible figure, a huge file, a device or a FIFO gives an error naming
// the file and the field, never a crash, a hang or unbounded memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "record.h"
#include "record_files.h"
#include "report.h"
#include "sample_modes.h"
#include "support/files.h"
#include "support/program.h"

using namespace app;
using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// A record of the copy path and of the present path with each presentation's times.
BatchReport SampleRecord()
{
    // The cases below reach into this record by index, so its shape matters: modes[0] is the copy
    // path with microseconds and a warm-up run, modes[1] the present path with four runs of six
    // timed presentations. Taking a part away breaks the cases that change it.
    BatchReport report;
    report.Version = "1.0.0.0";
    report.ImageDir = "/srv/pictures/";
    report.WindowWidth = 1000;
    report.WindowHeight = 500;
    report.Count = 2;
    DisplayFacts& display = report.MachineFacts.Display;
    display.serverVendor = "The X.Org Foundation";
    display.displayName = ":99";
    display.screenWidth = 2560;
    display.screenHeight = 1600;
    display.depth = 24;
    report.MachineFacts.LogicalCores = 2;
    report.MachineFacts.TimeUtc = "2026-12-16T13:45:07Z";
    report.Pictures = {{"1920_1280_1.jpg", 375236, "JPEG", 1920, 1280, std::string(64, 'a')}};
    ModeFigures copy = Mode(false, {83, 81, 90, 79}, {120});
    copy.Microseconds = {83456, 80012, 90001, 78999};
    copy.WarmupMicroseconds = {120003};
    ModeFigures present = Mode(true, {70, 71, 69, 75});
    present.Path = DrawPath::Present;
    // The totals agree with the times added below: six presentations, all copied, at refresh
    // counts 100 to 105, which lie five refreshes apart.
    PresentationFigures run{6, 0, 6, 0, 5, {}};
    for (std::uint64_t i = 0; i < 6; ++i)
        run.Times.push_back({1'000'000 + 16'667 * i, 1'010'000 + 16'667 * i, 100 + i, PresentationTime::Outcome::Copied});
    // One entry for each of the mode's four run times; the cases use the entries up to
    // presentations[3].
    present.Presentations.assign(4, run);
    report.Modes = {copy, present};
    return report;
}

// Made from the written text, so that a case changes the fields as a record file has them, under
// their names there.
Json SampleJson() { return Json::parse(RecordJson(SampleRecord())); }

TEST(ReadRecord, TakesTheSampleRecord)
{
    BatchReport read = ReadRecord(RecordJson(SampleRecord()));
    // Comparing the two texts covers every field the writer puts out: one that the reader dropped
    // or altered would come out differently the second time.
    EXPECT_EQ(RecordJson(read), RecordJson(SampleRecord()));
}

// Each case changes the sample record in one place; the message names the place.
TEST(ReadRecord, RefusesEachImpossibleFieldNamingIt)
{
    using Change = std::function<void(Json&)>;
    // Several values lie just past a limit: 604 800 000 001 µs is one more than the microseconds
    // in a week (7 x 86 400 s), 10 001 warm-up runs one more than 10 000, and 15 modes one more
    // than 14. 18 446 744 073 709 551 615 is the largest unsigned 64-bit number and does not fit a
    // signed one, so it must not wrap round to -1.
    const struct {
        const char* what;
        Change change;
        std::string message;
    } cases[] = {
        {"a program of another type", [](Json& r) { r["program"] = 5; },
         "no record of Pic_Swap's (no \"program\": \"Pic_Swap\")"},
        {"a negative time", [](Json& r) { r["modes"][1]["ms"][3] = -100; },
         "modes[1].ms[3] is -100, not a time in milliseconds"},
        {"no time at all", [](Json& r) { r["modes"][0]["us"][2] = 0; },
         "modes[0].us[2] is 0, not a time in microseconds"},
        {"a time beyond any run", [](Json& r) { r["modes"][0]["ms"][0] = 1e308; },
         "modes[0].ms[0] is 1e+308, not a time in milliseconds"},
        {"a time of a week", [](Json& r) { r["modes"][0]["warmup_us"][0] = 604'800'000'001; },
         "modes[0].warmup_us[0] is 604800000001, not a time in microseconds"},
        {"a time as text", [](Json& r) { r["modes"][0]["ms"][1] = "81"; },
         "modes[0].ms[1] is \"81\", not a time in milliseconds"},
        {"a time beyond 64 bits", [](Json& r) { r["modes"][0]["us"][3] = 18'446'744'073'709'551'615U; },
         "modes[0].us[3] is 18446744073709551615, not a time in microseconds"},
        {"a time as a fraction", [](Json& r) { r["modes"][0]["ms"][1] = 81.5; },
         "modes[0].ms[1] is 81.5, not a time in milliseconds"},
        {"a million runs", [](Json& r) { r["modes"][0]["ms"] = std::vector<int>(1'000'000, 80); },
         "modes[0].ms holds 1000000 runs, more than 10000"},
        {"a negative count", [](Json& r) { r["count"] = -5; },
         "count is -5, not a count of draws (1 or more, as a batch needs)"},
        {"a count as text", [](Json& r) { r["count"] = "many"; },
         "count is \"many\", not a count of draws (1 or more, as a batch needs)"},
        {"too many warm-up runs", [](Json& r) { r["warmup_runs"] = 10'001; },
         "warmup_runs is 10001, not a count of warm-up runs"},
        {"a window wider than X allows", [](Json& r) { r["window"]["width"] = 40'000; },
         "window.width is 40000, not a window side in pixels (1 to 32767)"},
        {"a window as a number", [](Json& r) { r["window"] = 3; }, "window is 3, not an object"},
        {"a refresh rate below 0", [](Json& r) { r["machine"]["screen"]["refresh_hz"] = -60; },
         "machine.screen.refresh_hz is -60, not a refresh rate in hertz (above 0, up to 10000)"},
        {"an unknown session", [](Json& r) { r["machine"]["session"] = "Mir"; },
         "machine.session is \"Mir\", not X11 or Xwayland"},
        {"no modes", [](Json& r) { r.erase("modes"); }, "modes is missing"},
        {"too many modes", [](Json& r) { r["modes"] = std::vector<Json>(15, r["modes"][0]); },
         "modes holds 15 modes, more than 14"},
        {"an unknown path", [](Json& r) { r["modes"][0]["path"] = "teleport"; },
         "modes[0].path is \"teleport\", not a draw path (copy, put, shm, present, gl, wayland, wayland-gl)"},
        {"no vsync for a presentation", [](Json& r) { r["modes"][1].erase("vsync"); }, "modes[1].vsync is missing"},
        {"an unknown outcome", [](Json& r) { r["modes"][1]["presentations"][2]["times"][4][3] = "lost"; },
         "modes[1].presentations[2].times[4][3] is \"lost\", not a presentation's outcome (skipped, copied, "
         "flipped, unreported)"},
        {"a presentation of three parts", [](Json& r) { r["modes"][1]["presentations"][0]["times"][0].erase(3); },
         "modes[1].presentations[0].times[0] is an array, not [handed over, shown, refresh count, outcome]"},
        {"a negative clock", [](Json& r) { r["modes"][1]["presentations"][0]["times"][0][1] = -1; },
         "modes[1].presentations[0].times[0][1] is -1, not a clock reading in microseconds"},
        {"negative presentations", [](Json& r) { r["modes"][1]["presentations"][3]["completed"] = -6; },
         "modes[1].presentations[3].completed is -6, not a count of presentations"},
        {"a long folder name", [](Json& r) { r["image_dir"] = std::string(5000, 'x'); },
         "image_dir is 5000 bytes long, more than 4096"},
        {"a CPU beyond Linux's", [](Json& r) { r["machine"]["cpu"]["allowed"] = {0, 9000}; },
         "machine.cpu.allowed[1] is 9000, not a CPU's number (0 to 8191)"},
        {"a flag as a number", [](Json& r) { r["complete"] = 1; }, "complete is 1, not true or false"},
        {"four pictures", [](Json& r) { r["pictures"] = std::vector<Json>(4, r["pictures"][0]); },
         "pictures holds 4 pictures, more than 3"},
    };
    for (const auto& c : cases) {
        // A fresh sample for each case: a change left over from the case before could be reported
        // in place of this one's.
        Json record = SampleJson();
        c.change(record);
        try {
            // ReadRecord takes text, so the changed JSON is written out again and goes through the
            // parser as a file's content would.
            ReadRecord(record.dump());
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "read a record with " << c.what;
        } catch (const RecordError& error) {
            // The whole message is compared, so a change to its wording or to the way a value is
            // printed has to be made here too.
            EXPECT_EQ(error.what(), c.message) << c.what;
        }
    }
}

// Text that is no record, or costs far more to parse than a record of its size.
TEST(ReadRecord, RefusesTextThatIsNoRecordBeforeItCostsMuch)
{
    const std::string record = RecordJson(SampleRecord());
    // Valid JSON, so only the limit on depth can refuse it: the 100 arrays stand inside the
    // record's object, far beyond 16 levels.
    std::string deep = R"({"program": "Pic_Swap", "version": )" + std::string(100, '[') + std::string(100, ']') + "}";
    std::string wide = R"({"program": "Pic_Swap", "version": {)";
    // Also valid JSON: 300 members named "0" to "299", with a comma before each but the first,
    // against a limit of 256 to an object.
    for (int key = 0; key < 300; ++key) wide += (key ? ",\"" : "\"") + std::to_string(key) + "\": 0";
    wide += "}}";
    // The last text is one byte over the limit of 134 217 728 (128 MiB) and all spaces. Parsed, it
    // would be "no JSON"; the message about its size shows that the length is checked first.
    const struct {
        std::string text, message;
    } cases[] = {
        {record.substr(0, record.size() / 2), "no JSON"},
        {"", "no JSON"},
        {deep, "nested deeper than 16"},
        {wide, "an object of more than 256 members"},
        {std::string(kMostRecordBytes + 1, ' '), "134217729 bytes, more than any record's 134217728"},
    };
    for (const auto& c : cases) {
        try {
            ReadRecord(c.text);
            // Only the first 80 characters are printed, as one of the texts is over 128 MiB long.
            ADD_FAILURE() << "read " << c.text.substr(0, 80);
        } catch (const RecordError& error) {
            EXPECT_EQ(error.what(), c.message) << c.text.substr(0, 80);
        }
    }
}

// Older records lack what later ones added: still read.
TEST(ReadRecord, TakesOlderRecordsWithoutTheirLaterFields)
{
    Json record = SampleJson();
    record.erase("complete");
    record["machine"]["cpu"].erase("allowed");
    // Erasing a key that an object does not have does nothing, so the list may name fields the
    // sample never wrote.
    for (const char* key : {"wayland_compositor", "wayland_session", "opengl", "shared_memory_offered"})
        record["machine"].erase(key);
    // Only the copy mode can lose its path: a mode without one is read as the copy path, which
    // would be wrong for modes[1].
    record["modes"][0].erase("path");
    record["modes"][0].erase("us");
    record["modes"][0].erase("warmup_us");
    // The totals of each run stay, so the run itself is still read and only its list of times is
    // empty.
    for (Json& run : record["modes"][1]["presentations"]) run.erase("times");
    BatchReport read = ReadRecord(record.dump());
    // A record that does not say whether it is complete counts as complete.
    EXPECT_TRUE(read.Complete);
    EXPECT_EQ(read.Modes[0].Path, DrawPath::Copy);
    EXPECT_TRUE(read.Modes[0].Microseconds.empty());
    EXPECT_TRUE(read.Modes[1].Presentations[0].Times.empty());
}

class RecordFiles : public testing::Test {
protected:
    // `name` in the scratch folder, made a FIFO, a file of `text`, or `bytes` zeros that take no room.
    std::string Named(const std::string& name) const { return (scratch_ / name).string(); }
    // Nothing ever writes to this pipe, so a program that simply opened it for reading would wait
    // for a writer without end.
    std::string Fifo(const std::string& name) const
    {
        std::string path = Named(name);
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        return path;
    }
    std::string File(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary, destroyed at the end of this statement: the file is flushed
        // and closed before its path is handed out.
        std::ofstream(Named(name), std::ios::binary) << text;
        return Named(name);
    }
    std::string Sparse(const std::string& name, std::uintmax_t bytes) const
    {
        // resize_file needs an existing file, so an empty one is made first. The added length
        // reads as zeros.
        std::string path = File(name, "");
        std::filesystem::resize_file(path, bytes);
        return path;
    }

    // GoogleTest builds a new fixture for each test, so the two tests can both use names such as
    // a.json and b.json without meeting.
    testing_support::ScratchFolder scratch_;
};

// Devices, FIFOs and huge files are for the program under a memory limit
// and a deadline below: read in this process, they would hang the suite or
// take the machine's memory should the reader ever read them again.
TEST_F(RecordFiles, AreReadWhole)
{
    Json negative = SampleJson();
    negative["modes"][1]["ms"][3] = -100;
    std::filesystem::create_directory(Named("folder.json"));
    // What is wrong inside a file is reported as ReadRecord words it, after the path and "is no
    // record"; a file that cannot be opened gets the system's reason instead. Both arrive as a
    // SideError, not as a RecordError.
    const struct {
        std::string path, message;
    } cases[] = {
        {File("b.json", negative.dump()),
         Named("b.json") + " is no record: modes[1].ms[3] is -100, not a time in milliseconds"},
        {File("cut.json", RecordJson(SampleRecord()).substr(0, 500)), Named("cut.json") + " is no record: no JSON"},
        {Named("folder.json"), Named("folder.json") + " is no record: a folder, not a file"},
        {Named("none.json"), "cannot read " + Named("none.json") + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        try {
            ReadRecordFile(c.path);
            ADD_FAILURE() << "read " << c.path;
        } catch (const SideError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
    // The counterpart to the refusals: a good file in the same folder is read, with both its
    // modes.
    EXPECT_EQ(ReadRecordFile(File("a.json", RecordJson(SampleRecord()))).Modes.size(), 2u);
}

// The program itself, as a user runs it: a clear error and exit status 1 at
// once, within a memory limit below the 4 GiB file's size.
TEST_F(RecordFiles, CompareRefusesThemAtOnceWithExitStatusOne)
{
    // The good record is given as the first side, so the error has to come from the second and
    // must name that file.
    const std::string good = File("a.json", RecordJson(SampleRecord()));
    Json negative = SampleJson();
    negative["modes"][1]["ms"][3] = -100;
    // `err` leaves out the "Pic_Swap: " before the message and the full stop and line break after
    // it, which are added where it is compared.
    const struct {
        std::string path, err;
    } cases[] = {
        {File("b.json", negative.dump()),
         Named("b.json") + " is no record: modes[1].ms[3] is -100, not a time in milliseconds"},
        {"/dev/zero", "/dev/zero is no record: a character device, not a file"},
        {Fifo("fifo.json"), Named("fifo.json") + " is no record: a named pipe, not a file"},
        {Sparse("zeros.json", std::uintmax_t{4} << 30),
         Named("zeros.json") + " is no record: 4294967296 bytes, more than any record's 134217728"},
    };
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves terabytes of address space for its shadow and
    // cannot start under the limit: the plain build holds the program to it.
    const char* const limited = "exec \"$@\"";
#else
    // The shell counts this limit in KiB: 2 000 000 KiB is about 2 GB, under the 4 GiB of
    // zeros.json. `exec` puts the program in the shell's place, so the exit status seen below is
    // the program's own.
    const char* const limited = "ulimit -v 2000000 && exec \"$@\"";
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        // After the script, "sh" becomes the shell's $0 and the rest its "$@", so the program's
        // path and arguments pass through without being split or quoted again.
        testing_support::Ending run = testing_support::RunProgram(
            {"/bin/sh", "-c", limited, "sh", PICSWAP_EXE, "--compare", good, c.path}, {}, 10s);
        // Well under the 10 s given to the run, so a program that hung until it was stopped fails
        // here too.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "Pic_Swap: " + c.err + ".\n");
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
