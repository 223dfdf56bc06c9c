// The command line's options, the picture folder it names, and the batch's
// statistics and printed forms.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "report.h"
#include "command_line.h"
#include "output_file.h"
#include "sample_modes.h"
#include "batch/progress.h"
#include "batch/set_ups.h"
#include "batch/turns.h"

using namespace app;

namespace {

// The expected result of a command line with --runs: only the three fields given here are set, the
// others keep their defaults, so a comparison also shows a field the parser changed unasked.
CommandLine Batch(int runs, BufferingModes modes = BufferingModes::Off, OutputFormat format = OutputFormat::Text)
{
    CommandLine line;
    line.Runs = runs;
    line.DoubleBuffered = modes;
    line.Format = format;
    return line;
}

// Takes the line by value, so the change is made to a copy and the result can be written straight
// into a table. The callback must take its parameter by reference, or its change would be lost.
CommandLine With(CommandLine line, auto change)
{
    change(line);
    return line;
}

// One command line and the whole result it must give. The arguments leave out the program's name,
// which the loop puts in front.
struct Accepted {
    std::vector<std::string> arguments;
    CommandLine expected;
};

// Sets WAYLAND_DISPLAY (none: unsets it) while it lives.
class CompositorNamed {
public:
    // The old value is copied into a string before the variable is touched, since setenv and
    // unsetenv may invalidate the pointer getenv returned. A null name means unset, while an empty
    // string sets the variable to nothing; the parser is tried with both.
    explicit CompositorNamed(const char* name)
    {
        if (const char* old = std::getenv("WAYLAND_DISPLAY")) old_ = old;
        name ? setenv("WAYLAND_DISPLAY", name, 1) : unsetenv("WAYLAND_DISPLAY");
    }
    // Puts back exactly what was there: a variable that was set but empty is set to empty again,
    // and one that did not exist is removed, so later tests see the environment they started with.
    ~CompositorNamed() { old_ ? setenv("WAYLAND_DISPLAY", old_->c_str(), 1) : unsetenv("WAYLAND_DISPLAY"); }
    // A copy would restore the variable a second time when it died, perhaps after another object
    // had changed it, so there is one object to one change.
    CompositorNamed(const CompositorNamed&) = delete;
    CompositorNamed& operator=(const CompositorNamed&) = delete;

private:
    // No value means the variable was not set at all, which differs from an empty string.
    std::optional<std::string> old_;
};

// Each case compares the whole CommandLine, not just the field its option names, so an option with
// a side effect on another field fails here. Values of --count stay text, spaces and dollar sign
// included; outside a batch even "abc" is accepted at this stage.
TEST(ParseCommandLine, AcceptsEachOptionAndChangesOnlyWhatItNames)
{
    CompositorNamed none(nullptr);  // --path all takes wayland only where a compositor is named
    const Accepted cases[] = {
        {{}, {}},
        {{"--images", "사진"}, With(CommandLine{}, [](auto& l) { l.Images = "사진"; })},
        {{"--images=/tmp/a b"}, With(CommandLine{}, [](auto& l) { l.Images = "/tmp/a b"; })},
        {{"--count", " $C8 "}, With(CommandLine{}, [](auto& l) { l.Count = " $C8 "; })},
        {{"--count="}, With(CommandLine{}, [](auto& l) { l.Count = ""; })},
        {{"--count", "abc"}, With(CommandLine{}, [](auto& l) { l.Count = "abc"; })},  // checked by the run
        {{"--count", "0"}, With(CommandLine{}, [](auto& l) { l.Count = "0"; })},  // by hand: a run of no draws
        {{"--count", "-5"}, With(CommandLine{}, [](auto& l) { l.Count = "-5"; })},
        {{"--runs", "10"}, Batch(10)},
        {{"--runs=1", "--double-buffered", "on"}, Batch(1, BufferingModes::On)},
        {{"--runs", "3", "--double-buffered=both", "--format", "json"},
         Batch(3, BufferingModes::Both, OutputFormat::Json)},
        {{"--format=csv", "--runs", "2", "--double-buffered", "off"},
         Batch(2, BufferingModes::Off, OutputFormat::Csv)},
        {{"--runs", "2", "--runs", "5"}, Batch(5)},  // the last one counts
        {{"--ru", "4", "--form", "csv"}, Batch(4, BufferingModes::Off, OutputFormat::Csv)},  // unambiguous prefixes
        {{"--runs", "3", "--warmup", "2"}, With(Batch(3), [](auto& l) { l.Warmup = 2; })},
        {{"--runs", "3", "--warmup=0"}, Batch(3)},
        {{"--runs", "3", "--output", "사진/a.json", "--plot", "a.svg"}, With(Batch(3), [](auto& l) {
             l.Output = "사진/a.json";
             l.Plot = "a.svg";
         })},
        {{"--compare", "a.json", "b.json"}, With(CommandLine{}, [](auto& l) { l.Compare = {"a.json", "b.json"}; })},
        // Two or more sides, each later one against the first, in the order given.
        {{"--compare", "a/", "b/", "c.json"}, With(CommandLine{}, [](auto& l) { l.Compare = {"a/", "b/", "c.json"}; })},
        {{"b/", "--compare", "a/", "--format=csv", "c/", "d/"}, With(CommandLine{}, [](auto& l) {
             // The value given to --compare itself is the first side, even when a plain argument
             // stands before it: here b/ comes first on the line, yet a/ is the side the others
             // are held against. The remaining arguments follow in the order typed, so the result
             // is a/, b/, c/, d/.
             l.Compare = {"a/", "b/", "c/", "d/"};
             l.Format = OutputFormat::Csv;
         })},
        {{"a.json", "--format", "json", "--compare", "b.json", "--plot", "c.svg"}, With(CommandLine{}, [](auto& l) {
             // The same rule with two records: b.json is the option's own value and so comes
             // first, although a.json was typed before it.
             l.Compare = {"b.json", "a.json"};
             l.Format = OutputFormat::Json;
             l.Plot = "c.svg";
         })},
        {{"--help"}, With(CommandLine{}, [](auto& l) { l.Help = true; })},
        {{"-h"}, With(CommandLine{}, [](auto& l) { l.Help = true; })},
        {{"--version"}, With(CommandLine{}, [](auto& l) { l.Version = true; })},
        {{"-V"}, With(CommandLine{}, [](auto& l) { l.Version = true; })},
        {{"--path", "put"}, With(CommandLine{}, [](auto& l) { l.Paths = {DrawPath::Put}; })},
        {{"--path=shm", "--runs", "2"}, With(Batch(2), [](auto& l) { l.Paths = {DrawPath::Shm}; })},
        {{"--path", "copy"}, CommandLine{}},
        {{"--path", "present"}, With(CommandLine{}, [](auto& l) { l.Paths = {DrawPath::Present}; })},
        {{"--path", "present", "--vsync", "off"}, With(CommandLine{}, [](auto& l) {
             // Vsync is on unless turned off: the next case gives --vsync=on and expects nothing
             // changed but the path.
             l.Paths = {DrawPath::Present};
             l.Vsync = false;
         })},
        {{"--vsync=on", "--path=present"}, With(CommandLine{}, [](auto& l) { l.Paths = {DrawPath::Present}; })},
        // Several paths, in the order given, or all of them: a batch's.
        {{"--runs", "2", "--path", "shm,copy"},
         With(Batch(2), [](auto& l) { l.Paths = {DrawPath::Shm, DrawPath::Copy}; })},
        {{"--runs", "2", "--path", "all"}, With(Batch(2), [](auto& l) {
             // "all" is expanded to a list while parsing and also sets EveryPath, so that a reader
             // of the result can tell it from the same five paths named by hand. In the case after
             // next a later --path put replaces the list and clears the flag as well.
             l.Paths = {DrawPath::Copy, DrawPath::Put, DrawPath::Shm, DrawPath::Present, DrawPath::Gl};
             l.EveryPath = true;
         })},
        {{"--runs", "2", "--path", "put,present", "--vsync", "off"}, With(Batch(2), [](auto& l) {
             l.Paths = {DrawPath::Put, DrawPath::Present};
             l.Vsync = false;
         })},
        {{"--runs", "2", "--path", "all", "--path", "put"}, With(Batch(2), [](auto& l) { l.Paths = {DrawPath::Put}; })},
        {{"--format", "json", "--help"}, With(CommandLine{}, [](auto& l) {
             l.Format = OutputFormat::Json;
             l.Help = true;
         })},
    };
    for (const auto& c : cases) {
        // The parser expects the program's name in the first place, as in argv, so it is put
        // before each case's arguments.
        std::vector<std::string> arguments{"Pic_Swap"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto parsed = ParseCommandLine(arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // ASSERT rather than EXPECT, because std::get in the next line would throw on a variant
        // that holds the error. The message streamed here is evaluated only when the check fails,
        // which is when the variant does hold a CommandLineError.
        ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<CommandLineError>(parsed).Message;
        EXPECT_EQ(std::get<CommandLine>(parsed), c.expected);
    }
}

// An empty WAYLAND_DISPLAY counts as none: both it and the unset variable give the five X11 paths,
// and only a real name adds the two Wayland paths, at the end of the list.
TEST(ParseCommandLine, AllPathsTakeTheWaylandOnesWhereWaylandDisplayNamesACompositor)
{
    const std::vector<DrawPath> x11Paths{DrawPath::Copy, DrawPath::Put, DrawPath::Shm, DrawPath::Present, DrawPath::Gl};
    std::vector<DrawPath> everyPath = x11Paths;
    everyPath.push_back(DrawPath::Wayland);
    everyPath.push_back(DrawPath::WaylandGl);
    const struct {
        const char* waylandDisplay;
        std::vector<DrawPath> expected;
    } cases[] = {{nullptr, x11Paths}, {"", x11Paths}, {"wayland-1", everyPath}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waylandDisplay ? c.waylandDisplay : "(unset)");
        // Made anew in each round and destroyed at its end, so every case starts from the
        // surrounding environment and not from the value the case before it set.
        CompositorNamed named(c.waylandDisplay);
        auto parsed = ParseCommandLine({"Pic_Swap", "--runs", "1", "--path", "all"});
        ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
        EXPECT_EQ(std::get<CommandLine>(parsed).Paths, c.expected);
        // The flag is set in all three cases, also where the Wayland paths are left out: it
        // records that "all" was asked for, not how many paths that came to.
        EXPECT_TRUE(std::get<CommandLine>(parsed).EveryPath);
    }
    // Paths named one by one are taken without CompositorNamed setting anything, so naming wayland
    // does not hang on the variable while parsing. The typed order is kept, with wayland-gl before
    // wayland, and --vsync off is accepted because these paths present or swap buffers.
    auto named =
        ParseCommandLine({"Pic_Swap", "--runs", "1", "--path", "present,wayland-gl,wayland", "--vsync", "off"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(named));
    EXPECT_EQ(std::get<CommandLine>(named).Paths,
              (std::vector<DrawPath>{DrawPath::Present, DrawPath::WaylandGl, DrawPath::Wayland}));
    EXPECT_FALSE(std::get<CommandLine>(named).Vsync);
}

// A command line that must be turned down and the exact message for it. The tests of --side
// further down use this type too, so a change here reaches them.
struct Refused {
    std::vector<std::string> arguments;
    std::string message;
};

// Shared by the cases that add --path, --vsync, --count or --images to a comparison: whichever of
// them is given, the one message names all four.
const char* const kCompareReadsRecords =
    "--compare reads its figures from the records: leave out --path, --vsync, --count and --images";

// Messages are compared word for word, so rewording one in the parser means changing it here.
// Where several complaints could be made, the expected text also fixes which is made first:
// "--compare a/ --runs 2" is told that it needs two sides, not that a comparison makes no batch.
TEST(ParseCommandLine, RefusesUnknownOptionsAndBadValuesWithAReason)
{
    // Number ranges are tried on both sides of their limits: --runs refuses 0 and 10001, --warmup
    // refuses -1 and 10001. 99999999999 does not fit a 32-bit integer and must get the same range
    // message, not wrap round into an accepted number. Refused values are quoted as typed, so ' -5
    // ' keeps its spaces.
    const Refused cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"--help=yes"}, "option '--help' doesn't allow an argument"},
        {{"--runs"}, "option '--runs' requires an argument"},
        {{"--images"}, "option '--images' requires an argument"},
        {{"--images="}, "invalid value '' for --images (a folder)"},
        {{"--runs", "0"}, "invalid value '0' for --runs (a whole number from 1 to 10000)"},
        {{"--runs", "-3"}, "invalid value '-3' for --runs (a whole number from 1 to 10000)"},
        {{"--runs", "3x"}, "invalid value '3x' for --runs (a whole number from 1 to 10000)"},
        {{"--runs", "99999999999"}, "invalid value '99999999999' for --runs (a whole number from 1 to 10000)"},
        // More would make a record that --compare refuses.
        {{"--runs", "10001"}, "invalid value '10001' for --runs (a whole number from 1 to 10000)"},
        {{"--runs", "1", "--warmup", "10001"}, "invalid value '10001' for --warmup (a whole number from 0 to 10000)"},
        {{"--runs", "1", "--double-buffered", "yes"}, "invalid value 'yes' for --double-buffered (off, on or both)"},
        {{"--runs", "1", "--format", "xml"}, "invalid value 'xml' for --format (text, json or csv)"},
        {{"--runs", "1", "pictures"}, "unexpected argument 'pictures'"},
        {{"--double-buffered", "on"}, "--double-buffered applies to a batch: add --runs"},
        {{"--warmup", "2"}, "--warmup applies to a batch: add --runs"},
        {{"--output", "a.json"}, "--output applies to a batch: add --runs"},
        {{"--format", "json"}, "--format applies to a batch or a comparison: add --runs or --compare"},
        {{"--plot", "a.svg"}, "--plot applies to a batch or a comparison: add --runs or --compare"},
        {{"--runs", "1", "--warmup", "-1"}, "invalid value '-1' for --warmup (a whole number from 0 to 10000)"},
        // A batch of runs that draw nothing would give figures of nothing.
        {{"--runs", "1", "--count", "0"}, "a batch needs a count of at least 1, not '0'"},
        {{"--runs", "1", "--count", " -5 "}, "a batch needs a count of at least 1, not ' -5 '"},
        {{"--count", "$FFFFFFFF", "--runs", "2"}, "a batch needs a count of at least 1, not '$FFFFFFFF'"},
        {{"--runs", "1", "--output="}, "invalid value '' for --output (a file)"},
        {{"--runs", "1", "--plot="}, "invalid value '' for --plot (a file)"},
        {{"--compare", "a.json"}, "--compare needs two records or folders or more: --compare A B [C ...]"},
        {{"--compare", "a/", "--runs", "2"}, "--compare needs two records or folders or more: --compare A B [C ...]"},
        {{"--compare", "a.json", "b.json", "--runs", "2"},
         "--compare makes no batch: leave out --runs, --double-buffered, --warmup and --output"},
        {{"--compare", "a.json", "b.json", "--warmup", "2"},
         "--compare makes no batch: leave out --runs, --double-buffered, --warmup and --output"},
        // What the records already say cannot be asked of a comparison.
        {{"--compare", "a.json", "b.json", "--path", "copy,put"}, kCompareReadsRecords},
        {{"--path", "present", "--vsync", "off", "--compare", "a.json", "b.json"}, kCompareReadsRecords},
        {{"--compare", "a.json", "b.json", "--count", "10"}, kCompareReadsRecords},
        {{"--images", "pictures", "--compare", "a.json", "b.json"}, kCompareReadsRecords},
        {{"--path", "xshm"},
         "invalid value 'xshm' for --path (copy, put, shm, present, gl, wayland or wayland-gl, several separated by commas, or all)"},
        {{"--runs", "1", "--path", "copy,xshm"},
         "invalid value 'copy,xshm' for --path (copy, put, shm, present, gl, wayland or wayland-gl, several separated by commas, or all)"},
        {{"--runs", "1", "--path", "copy,"},
         "invalid value 'copy,' for --path (copy, put, shm, present, gl, wayland or wayland-gl, several separated by commas, or all)"},
        {{"--runs", "1", "--path", "all,copy"},
         "invalid value 'all,copy' for --path (copy, put, shm, present, gl, wayland or wayland-gl, several separated by commas, or all)"},
        {{"--runs", "1", "--path", "ALL"},
         "invalid value 'ALL' for --path (copy, put, shm, present, gl, wayland or wayland-gl, several separated by commas, or all)"},
        {{"--runs", "1", "--path", "shm,put,shm"}, "--path names 'shm' twice"},
        {{"--path", "copy,put"}, "--path with several paths applies to a batch: add --runs"},
        {{"--path", "all"}, "--path with several paths applies to a batch: add --runs"},
        {{"--runs", "1", "--path", "copy,shm", "--vsync", "off"}, "--vsync applies to presentations and buffer swaps: add present, gl, wayland or wayland-gl to --path"},
        {{"--path", "present", "--vsync", "1"}, "invalid value '1' for --vsync (on or off)"},
        {{"--vsync", "off"}, "--vsync applies to presentations and buffer swaps: add present, gl, wayland or wayland-gl to --path"},
        {{"--path", "shm", "--vsync", "on"}, "--vsync applies to presentations and buffer swaps: add present, gl, wayland or wayland-gl to --path"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"Pic_Swap"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto parsed = ParseCommandLine(arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Stops the test if the line was accepted after all, since reading the error out of the
        // variant would then throw and hide which arguments were at fault.
        ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed));
        EXPECT_EQ(std::get<CommandLineError>(parsed).Message, c.message);
    }
}

// The working folder is passed in, so the result does not depend on where the tests run, and none
// of these folders is created first. "../shared" from /home/u climbs one level to /home/shared/,
// "." becomes the working folder itself, and "/" must not gain a second slash.
TEST(PictureFolder, IsAbsoluteWithItsTrailingSlash)
{
    const struct {
        const char* dir;
        const char* workingDir;
        const char* expected;
    } cases[] = {
        {"pictures", "/home/u", "/home/u/pictures/"},
        {"pictures/", "/home/u", "/home/u/pictures/"},
        {"./사진 폴더", "/home/u", "/home/u/사진 폴더/"},
        {"../shared", "/home/u", "/home/shared/"},
        {".", "/home/u", "/home/u/"},
        {"/srv/images", "/home/u", "/srv/images/"},
        {"/", "/home/u", "/"},
    };
    for (const auto& c : cases) EXPECT_EQ(PictureFolder(c.dir, c.workingDir), c.expected) << c.dir;
}

// Fixed facts in place of those of the machine running the tests, so the printed text can be
// compared whole. kSampleSummary spells out the same values, and the two must be changed together.
// AllowedCpus is left empty, which adds nothing about CPUs to the summary, and the time does not
// show in it.
Machine SampleMachine()
{
    Machine machine;
    machine.Display.serverVendor = "The X.Org Foundation";
    machine.Display.serverRelease = 12101007;
    machine.Display.displayName = ":99";
    machine.Display.screenWidth = 2560;
    machine.Display.screenHeight = 1600;
    machine.Display.depth = 24;
    machine.Display.refreshHz = 60;
    machine.Display.sharedMemoryOffered = true;
    machine.Display.windowManager = "Openbox";
    machine.CpuModel = "AMD EPYC";
    machine.LogicalCores = 2;
    machine.Kernel = "6.1.0";
    machine.ProgramVersion = "1.0.0.0";
    machine.BuildType = "RelWithDebInfo";
    machine.TimeUtc = "2026-12-16T13:45:07Z";
    return machine;
}

// The report most of the format tests start from. The modes have three and two runs on purpose:
// one run is left without a partner in the comparison by turns. The folder's name holds quotes and
// Korean letters so that escaping is put to the test.
BatchReport SampleReport()
{
    BatchReport report;
    report.Version = "1.0.0.0";
    report.ImageDir = "/tmp/사진 \"a\"/";
    report.WindowWidth = 1178;
    report.WindowHeight = 657;
    report.Count = 200;
    report.MachineFacts = SampleMachine();
    report.Pictures = {{"1920_1280_1.jpg", 375236, "JPEG", 1920, 1280, std::string(64, 'a')}};
    report.Modes = {Mode(false, {70, 60, 80}), Mode(true, {71, 72})};
    return report;
}

// The first line of every text report made from SampleReport unchanged. "no compositor" comes from
// leaving the compositing flag alone in SampleMachine.
const std::string kSampleSummary =
    "The X.Org Foundation 12101007 on :99 (local, X11), 2560x1600x24 at 60 Hz, MIT-SHM offered; window manager "
    "Openbox, no compositor; AMD EPYC (2 logical cores), Linux 6.1.0; Pic_Swap 1.0.0.0 RelWithDebInfo\n";

// Every configuration of a batch takes its turn run by run, warm-up runs
// first, each run naming its mode's place in the record; within a turn the
// order changes from turn to turn.
TEST(RunsInTurns, EveryModeEachTurnWarmupsFirst)
{
    // Writes a plan's order as text: "w" for a warm-up, the path's index, on or off, then the
    // mode's place in the record. Every path is Copy because only the number of paths matters to
    // the order; the runs tell them apart by index.
    auto order = [](std::vector<bool> doubleBuffering, std::size_t paths, int warmup, int runs) {
        BatchPlan plan;
        plan.DoubleBuffering = std::move(doubleBuffering);
        plan.Paths.assign(paths, DrawPath::Copy);
        plan.Warmup = warmup;
        plan.Runs = runs;
        std::string text;
        for (const PlannedRun& run : RunsInTurns(plan))
            text += (run.Warmup ? "w" : "") + std::to_string(run.Path) + (run.DoubleBuffered ? "on" : "off") + "=" +
                    std::to_string(run.Mode) + " ";
        return text;
    };
    EXPECT_EQ(order({false}, 1, 0, 3), "0off=0 0off=0 0off=0 ");
    // With three modes the second turn does not reverse the first but begins one further on: 0 1 2
    // is followed by 1 2 0.
    EXPECT_EQ(order({true}, 3, 0, 2), "0on=0 1on=1 2on=2 1on=1 2on=2 0on=0 ");
    EXPECT_EQ(order({false}, 2, 2, 1), "w0off=0 w1off=1 w1off=1 w0off=0 0off=0 1off=1 ");
    // Warm-up turns count in the alternation: the single warm-up turn goes off, on, so the first
    // counted turn goes on, off and the second off, on again. Starting afresh after the warm-ups
    // would give another order.
    EXPECT_EQ(order({false, true}, 1, 1, 2), "w0off=0 w0on=1 0on=1 0off=0 0off=0 0on=1 ");
    // Shows that the place in the record is not the place in the turn. The record lists every path
    // with buffering off, then every path with it on: with two paths, path 0 on is mode 2 and path
    // 1 off is mode 1.
    EXPECT_EQ(order({false, true}, 2, 0, 1), "0off=0 0on=2 1on=3 1off=1 ");
}

// Over as many turns as modes (twice as many for an odd number), each mode
// comes right after each other one within a turn equally often: none
// carries the wake of the same one every time.
TEST(RunsInTurns, EachModeFollowsEveryOtherEquallyOften)
{
    // One to five paths with one or two buffering settings give from one to ten modes, both odd
    // and even numbers among them. A single mode has no neighbour within a turn and is skipped.
    for (std::size_t paths = 1; paths <= 5; ++paths)
        for (std::vector<bool> settings : {std::vector<bool>{false}, std::vector<bool>{false, true}}) {
            const std::size_t modes = paths * settings.size();
            if (modes < 2) continue;
            SCOPED_TRACE(std::to_string(modes) + " modes");
            BatchPlan plan;
            plan.DoubleBuffering = settings;
            plan.Paths.assign(paths, DrawPath::Copy);
            // The number of turns after which the pairs must balance. Four modes need 4 turns: 4
            // times 3 neighbouring pairs make 12, once for each of the 12 ordered pairs. Three
            // modes need 6 turns: 6 times 2 make 12, twice for each of the 6 ordered pairs.
            plan.Runs = static_cast<int>(modes % 2 ? 2 * modes : modes);
            const std::vector<PlannedRun> runs = RunsInTurns(plan);
            std::map<std::pair<std::size_t, std::size_t>, int> follows;
            // Counts ordered neighbours only inside a turn. When i + 1 is a multiple of the number
            // of modes, run i ends one turn and the next run begins another, so that pair is left
            // out. Writing the bound as i + 1 < size keeps the unsigned arithmetic from wrapping
            // if there were no runs.
            for (std::size_t i = 0; i + 1 < runs.size(); ++i)
                if ((i + 1) % modes) ++follows[{runs[i].Mode, runs[i + 1].Mode}];
            // The map has no entry for a pair that never occurs, so equal counts alone would not
            // show a gap. Requiring all modes * (modes - 1) entries first makes the comparison of
            // counts below cover every ordered pair.
            EXPECT_EQ(follows.size(), modes * (modes - 1));
            for (const auto& [pair, times] : follows) EXPECT_EQ(times, follows.begin()->second);
        }
}

// Run numbers are passed from 0 and printed from 1. The last figure is the mode's latest counted
// run, or its latest warm-up while no run has been counted, and nothing at all before its first
// run.
TEST(RunAbout, TheLastFigureIsTheModesOwn)
{
    BatchPlan plan;
    plan.DoubleBuffering = {false, true};
    plan.Warmup = 1;
    plan.Runs = 2;
    const std::vector<PlannedRun> runs = RunsInTurns(plan);  // w off, w on, on, off, off, on
    BatchReport report;
    // The modes begin without any run; the test fills them in step by step, as a batch would, and
    // asks for the line of the run that comes next.
    report.Modes = {Mode(false, {}, {}), Mode(true, {}, {})};
    auto line = [&](std::size_t number) { return ProgressLine(RunAbout(report, runs, number), std::nullopt); };
    EXPECT_EQ(line(0), "run 1 of 6: copy, double-buffered off, warm-up");
    report.Modes[0].WarmupMilliseconds = {900};
    EXPECT_EQ(line(1), "run 2 of 6: copy, double-buffered on, warm-up") << "off's warm-up is no figure of on";
    report.Modes[1].WarmupMilliseconds = {500};
    EXPECT_EQ(line(2), "run 3 of 6: copy, double-buffered on; last 500 ms");
    report.Modes[1].Milliseconds = {200};
    // Run 4 belongs to off, whose only figure so far is its warm-up of 900 ms. The 200 ms just
    // recorded for on must not appear. Once off has a counted run of 300 ms, that takes the
    // warm-up's place in the line for run 5.
    EXPECT_EQ(line(3), "run 4 of 6: copy, double-buffered off; last 900 ms") << "on's figure is no figure of off";
    report.Modes[0].Milliseconds = {300};
    EXPECT_EQ(line(4), "run 5 of 6: copy, double-buffered off; last 300 ms");
}

// The batch's own comparison is of the runs of each turn, 71 against 70 and
// 72 against 60: +10.3 % in logs, the ratio of the two turns' geometric
// means; off's third run has no pair.
TEST(FormatReport, TextIsTheMachineThenATableWithOneRowPerMode)
{
    // The figures by hand: off's paired runs give the square root of 70 * 60, 64.8, and on's the
    // square root of 71 * 72, 71.5, a ratio of 1.103. A fifth of two pairs is less than one, so
    // none is cut. Two pairs are fewer than the six a verdict needs, hence the dash for the
    // interval. In the table, 70 ms over 600 draws is 0.1167 ms a draw.
    EXPECT_EQ(FormatReport(SampleReport(), OutputFormat::Text),
              kSampleSummary +
                  "path          double-buffered  runs   median     min     max  ms/draw\n"
                  "copy          off                 3     70.0    60.0    80.0   0.1167\n"
                  "copy          on                  2     71.5    71.0    72.0   0.1192\n"
                  "Comparisons within the batch (runs paired by turn): each side's figure is the geometric mean of "
                  "its runs in the turns kept, a fifth cut at each end, in ms.\n"
                  "                                               before    after     change  95% interval          verdict\n"
                  "copy: double buffering on against off            64.8     71.5    +10.3 %  -                     "
                  "too few runs for a verdict (at least 6)\n");
}

// A batch that could not run on every CPU (taskset) names the ones it ran
// on, in its text and in its record: pinned, its figures differ.
TEST(FormatReport, APinnedBatchNamesItsCpus)
{
    // The CPUs are named only when they are fewer than the machine has: CPUs 0 and 1 of two say
    // nothing more, and neither does an empty list. One CPU takes the singular, and neighbours are
    // joined into ranges, so 0, 2, 3, 4, 7 reads 0,2-4,7.
    const struct {
        int cores;
        std::vector<int> allowed;
        const char* says;
    } cases[] = {
        {2, {}, "AMD EPYC (2 logical cores), "},  // an older record
        {2, {0, 1}, "AMD EPYC (2 logical cores), "},
        {2, {1}, "AMD EPYC (2 logical cores, the batch on CPU 1), "},
        {8, {0, 2, 3, 4, 7}, "AMD EPYC (8 logical cores, the batch on CPUs 0,2-4,7), "},
    };
    for (const auto& c : cases) {
        BatchReport report = SampleReport();
        report.MachineFacts.LogicalCores = c.cores;
        report.MachineFacts.AllowedCpus = c.allowed;
        const std::string text = FormatReport(report, OutputFormat::Text);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        // Written as JSON and read back, the list must be the same, the empty one included, so
        // that a record without the fact is not taken for one pinned to no CPU.
        EXPECT_EQ(ReadRecord(FormatReport(report, OutputFormat::Json)).MachineFacts.AllowedCpus, c.allowed);
    }
}

TEST(FormatReport, TextSaysWhenTheFiguresAreIntoACompositorsCopy)
{
    const struct {
        bool compositing, xwayland;
        std::string note;
    } cases[] = {
        {false, false, ""},
        {true, false,
         "A compositing manager runs: the figures are of drawing into the compositor's copy of the window, not onto "
         "the screen.\n"},
        {false, true,
         "The session is Xwayland: the figures are of drawing into the compositor's copy of the window, not onto the "
         "screen.\n"},
    };
    for (const auto& c : cases) {
        BatchReport report = SampleReport();
        report.MachineFacts.Display.compositing = c.compositing;
        report.MachineFacts.Display.xwayland = c.xwayland;
        std::string text = FormatReport(report, OutputFormat::Text);
        // Drops the machine's summary, which is the first line. What follows must begin with the
        // note and go straight on to the table's heading, so a note printed where none belongs, or
        // an extra line between them, fails too.
        std::string second = text.substr(text.find('\n') + 1);
        EXPECT_TRUE(second.starts_with(c.note + "path ")) << text;
    }
}

TEST(FormatReport, WarmupRunsAreNamedInTextAndCsvAndLeftOutOfTheFigures)
{
    BatchReport report = SampleReport();
    report.Warmup = 2;
    // A single mode, so no comparison within the batch follows the table. The warm-up of 500 ms is
    // far above the counted runs: if it slipped into the figures, the maximum would no longer be
    // 80.
    report.Modes = {Mode(false, {70, 60, 80}, {500, 90})};
    EXPECT_EQ(FormatReport(report, OutputFormat::Text),
              kSampleSummary +
                  "path          double-buffered  runs   median     min     max  ms/draw\n"
                  "copy          off                 3     70.0    60.0    80.0   0.1167\n"
                  "Warm-up: 2 runs per mode, made first and left out of the figures.\n");
    // Warm-ups and counted runs are each numbered from 1, so the run number alone does not
    // identify a row; the last column tells them apart.
    EXPECT_EQ(FormatReport(report, OutputFormat::Csv),
              "path,double_buffered,run,ms,warmup\ncopy,off,1,500.000,yes\ncopy,off,2,90.000,yes\ncopy,off,1,70.000,no\ncopy,off,2,60.000,"
              "no\ncopy,off,3,80.000,no\n");
    auto json = nlohmann::json::parse(FormatReport(report, OutputFormat::Json));
    EXPECT_EQ(json["warmup_runs"], 2);
    EXPECT_EQ(json["modes"][0]["warmup_ms"], nlohmann::json({500, 90}));
    EXPECT_EQ(json["modes"][0]["max"], 80);
}

TEST(FormatReport, CsvHasAHeaderAndOneRowPerRun)
{
    // One row for each run rather than for each mode, three for off and two for on, with times to
    // three decimals even when they are whole milliseconds.
    EXPECT_EQ(FormatReport(SampleReport(), OutputFormat::Csv),
              "path,double_buffered,run,ms,warmup\ncopy,off,1,70.000,no\ncopy,off,2,60.000,no\ncopy,off,3,80.000,no\ncopy,on,1,71.000,"
              "no\ncopy,on,2,72.000,no\n");
}

TEST(FormatReport, JsonHoldsEveryFigureWithItsStatisticsAndEscapesTheFolder)
{
    std::string text = FormatReport(SampleReport(), OutputFormat::Json);
    // Looked for in the raw text, because parsing would undo the escapes: the quotes must carry
    // backslashes, while the Korean letters stay as they are.
    EXPECT_NE(text.find(R"("image_dir": "/tmp/사진 \"a\"/")"), std::string::npos) << text;
    auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["program"], "Pic_Swap");
    EXPECT_EQ(json["version"], "1.0.0.0");
    EXPECT_EQ(json["image_dir"], "/tmp/사진 \"a\"/");
    EXPECT_EQ(json["window"], nlohmann::json({{"width", 1178}, {"height", 657}}));
    EXPECT_EQ(json["count"], 200);
    // A count of 200 stands for 600 draws, three for each count; the figures per draw and per
    // second below are worked out from the 600.
    EXPECT_EQ(json["draws_per_run"], 600);
    EXPECT_EQ(json["warmup_runs"], 0);
    EXPECT_EQ(json["machine"]["window_manager"], "Openbox");
    EXPECT_EQ(json["machine"]["screen"]["refresh_hz"], 60.0);
    EXPECT_FALSE(json["machine"].contains("shared_memory")) << "a fact of a mode's path";
    EXPECT_EQ(json["pictures"][0]["format"], "JPEG");
    ASSERT_EQ(json["modes"].size(), 2u);
    // The statistics worked out by hand. For 70, 60, 80 the distances from the median 70 are 0, 10
    // and 10, so their median is 10. For 71 and 72 the median is 71.5 and both lie 0.5 from it.
    // The time per draw is rounded to four decimals: 71.5 / 600 gives 0.1192.
    const struct {
        bool doubleBuffered;
        std::vector<int> ms;
        double median, lowerQuartile, upperQuartile, mad, min, max, msPerDraw;
    } modes[] = {
        {false, {70, 60, 80}, 70, 60, 80, 10, 60, 80, 0.1167},
        {true, {71, 72}, 71.5, 71, 72, 0.5, 71, 72, 0.1192},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& mode = json["modes"][i];
        const auto& expected = modes[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(mode["path"], "copy");
        // Vsync and presentations belong to paths that present; for copy the keys must be absent,
        // not null or empty.
        EXPECT_FALSE(mode.contains("vsync"));
        EXPECT_FALSE(mode.contains("presentations"));
        EXPECT_EQ(mode["double_buffered"], expected.doubleBuffered);
        EXPECT_EQ(mode["ms"].get<std::vector<int>>(), expected.ms);
        EXPECT_EQ(mode["warmup_ms"], nlohmann::json::array());
        EXPECT_EQ(mode["median"], expected.median);
        EXPECT_EQ(mode["lower_quartile"], expected.lowerQuartile);
        EXPECT_EQ(mode["upper_quartile"], expected.upperQuartile);
        EXPECT_EQ(mode["median_absolute_deviation"], expected.mad);
        EXPECT_EQ(mode["min"], expected.min);
        EXPECT_EQ(mode["max"], expected.max);
        EXPECT_EQ(mode["ms_per_draw"], expected.msPerDraw);
        // For so few runs only this much is asked of the interval: its lower end is not above the
        // median and its upper end not below it.
        EXPECT_LE(mode["median_ci95"][0].get<double>(), expected.median);
        EXPECT_GE(mode["median_ci95"][1].get<double>(), expected.median);
        // Window pixels times draws, over the median in seconds: 1178 * 657 * 600 is about 464.4
        // megapixels, and at 70 ms that makes about 6634 a second.
        EXPECT_NEAR(mode["megapixels_per_s"].get<double>(), 1178 * 657 * 600 / 1e6 / (expected.median / 1000), 1e-6);
    }
}

// A mode names its path, presentations their vsync, and each counted run's
// presentations are kept.
TEST(FormatReport, PresentationsNameTheirVsyncAndEachRunsRecord)
{
    BatchReport report = SampleReport();
    report.Modes = {Mode(false, {70, 60}, {90})};
    report.Modes[0].Path = DrawPath::Present;
    report.Modes[0].Vsync = false;
    // In the order of the JSON keys below: completed, skipped, copies, flips, refreshes. In the
    // second run 599 completed and 1 skipped make up the 600 draws, and 598 copies and 1 flip make
    // up the 599. There is one entry for each counted run and none for the warm-up.
    report.Modes[0].Presentations = {{600, 0, 600, 0, 2}, {599, 1, 598, 1, 3}};
    auto mode = nlohmann::json::parse(FormatReport(report, OutputFormat::Json))["modes"][0];
    EXPECT_EQ(mode["path"], "present");
    EXPECT_EQ(mode["vsync"], false);
    EXPECT_EQ(mode["presentations"],
              nlohmann::json::parse(R"([{"completed": 600, "skipped": 0, "copies": 600, "flips": 0, "refreshes": 2},
                                        {"completed": 599, "skipped": 1, "copies": 598, "flips": 1, "refreshes": 3}])"));
    // The CSV has no column for vsync, so the path's name carries it: present-async with vsync
    // off, plain present with it on, as the last check shows for the text.
    EXPECT_EQ(FormatReport(report, OutputFormat::Csv),
              "path,double_buffered,run,ms,warmup\npresent-async,off,1,90.000,yes\npresent-async,off,1,70.000,no\n"
              "present-async,off,2,60.000,no\n");
    report.Modes[0].Vsync = true;
    EXPECT_NE(FormatReport(report, OutputFormat::Text).find("\npresent       off "), std::string::npos);
}

TEST(FormatReport, JsonReplacesWhatIsNoUtf8InTheFolder)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // Each byte of a broken sequence becomes its own replacement character: the overlong slash
    // gives two, the surrogate three, the five-byte form five. Valid characters next to them are
    // untouched, and the last case, which is valid throughout, must come out unchanged.
    const struct {
        std::string folder, expected;
    } cases[] = {
        {"/tmp/caf\xe9/", "/tmp/caf" + fffd + "/"},                             // Latin-1
        {"/tmp/\xc0\xaf/", "/tmp/" + fffd + fffd + "/"},                        // an overlong '/'
        {"/tmp/\xed\xa0\x80/", "/tmp/" + fffd + fffd + fffd + "/"},             // a surrogate
        {"/tmp/\xea\xb0/", "/tmp/" + fffd + fffd + "/"},                        // a cut-off 가
        {"/tmp/\xf8\x88\x80\x80\x80", "/tmp/" + fffd + fffd + fffd + fffd + fffd},  // five bytes
        {"/tmp/\xf0\x9f\x93\xb7 가/", "/tmp/\xf0\x9f\x93\xb7 가/"},               // four bytes and three stay
    };
    for (const auto& c : cases) {
        BatchReport report = SampleReport();
        report.ImageDir = c.folder;
        auto json = nlohmann::json::parse(FormatReport(report, OutputFormat::Json));  // throws on invalid UTF-8
        EXPECT_EQ(json["image_dir"], c.expected);
    }
}

TEST(FormatReport, ACountWithoutDrawsHasNoFigurePerDraw)
{
    BatchReport report = SampleReport();
    // A count below 1 means no draws, so a time per draw would divide by nothing or come out
    // negative. The record holds null and the table a dash, while the times of the runs are still
    // printed.
    report.Count = -5;
    auto json = nlohmann::json::parse(FormatReport(report, OutputFormat::Json));
    EXPECT_TRUE(json["modes"][0]["ms_per_draw"].is_null());
    EXPECT_NE(FormatReport(report, OutputFormat::Text).find("80.0        -\n"), std::string::npos);
}

// Reads the whole file as it stands. A file that cannot be opened gives an empty string, so a
// comparison with the expected text fails instead of throwing.
std::string Contents(const std::filesystem::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(WriteWholeFile, WritesOrReplacesTheWholeFileAndLeavesNothingElse)
{
    namespace fs = std::filesystem;
    // The process id in the name keeps test programs running at the same time out of each other's
    // folder, which matters because the files in it are counted below.
    fs::path folder = fs::temp_directory_path() / ("picswap-output-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "사진 a.json").string();

    // WriteWholeFile returns an empty string on success and otherwise the system's reason, which
    // the failing case below compares in full.
    EXPECT_EQ(WriteWholeFile(path, "first\n"), "");
    EXPECT_EQ(Contents(path), "first\n");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The mask can only be read by setting it, so it is set to 0 and put back at once. The
    // expected mode is 0666 without the masked bits: with a mask of 022, 0644. A file made by
    // mkstemp would start at 0600 and be closed to other users.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask) << "as readable as any file the user makes";

    EXPECT_EQ(WriteWholeFile(path, "second, longer\n"), "");
    EXPECT_EQ(Contents(path), "second, longer\n");
    // A folder that does not exist is reported and not created. The count after it takes in this
    // failed write as well as the two good ones: r the target file alone may remain.
    EXPECT_EQ(WriteWholeFile((folder / "none" / "a.json").string(), "x"), "No such file or directory");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "no temporary file left";
    fs::remove_all(folder);
}

// A program that writes a big file over and over, ended by SIGTERM (whose
// default action ends it at once) as soon as the first has been written: it
// is almost always in the middle of a write when the signal comes.
TEST(WriteWholeFile, ASignalWhileItWritesLeavesTheWholeFileAndNoTemporaryOne)
{
    namespace fs = std::filesystem;
    fs::path folder = fs::temp_directory_path() / ("picswap-signalled-" + std::to_string(getpid()));
    const std::string path = (folder / "r.json").string();
    // Eight mebibytes, big enough that writing takes up most of the child's time and the signal is
    // likely to land inside a write.
    const std::string text(8 << 20, 'x');
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        fs::create_directories(folder);
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // Writes again and again for as long as each write succeeds. Reaching the line after
            // the loop means one failed, and the parent then sees an ordinary exit instead of a
            // signal.
            while (WriteWholeFile(path, text).empty()) {
            }
            // _exit rather than exit: the child is a copy of the test program and must not run its
            // exit handlers or flush its copied output buffers.
            _exit(1);  // only the signal ends it
        }
        // Waits for the first finished file, looking each millisecond. waitpid with WNOHANG gives
        // 0 while the child still runs; without that condition a writer that failed at once would
        // keep this loop going for ever.
        while (!fs::exists(path) && waitpid(writer, nullptr, WNOHANG) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(writer, SIGTERM);
        int status = 0;
        waitpid(writer, &status, 0);
        // Tells a writer ended by the signal from one that gave up by itself, in which case the
        // checks below would say nothing about interrupted writes.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path().filename().string());
        // The list must match exactly, so a temporary file left beside the target fails it. The
        // size then shows that the target is a complete earlier or later copy and not a part of
        // one.
        EXPECT_EQ(files, std::vector<std::string>{"r.json"});
        EXPECT_EQ(fs::file_size(path), text.size());
        // Clears the file as well as the folder, so the next attempt waits for its own first write
        // instead of finding this one's.
        fs::remove_all(folder);
    }
}

}  // namespace

// --side: set-ups made in turns, each named with the environment it changes
// and perhaps another build; the batch options go to every batch.
TEST(ParseCommandLine, SetUpsInTurnsTakeNamedSettingsAndPassTheBatchOptionsOn)
{
    const std::vector<std::string> twoSides{"--side", "xvfb=DISPLAY=:1", "--side", "old=DISPLAY=:1 /opt/old/Pic_Swap",
                                            "--records", "runs"};
    // Puts further options behind two valid set-ups and a records folder, so whatever is refused
    // is refused because of what was added.
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> arguments{"Pic_Swap"};
        arguments.insert(arguments.end(), twoSides.begin(), twoSides.end());
        arguments.insert(arguments.end(), more.begin(), more.end());
        return ParseCommandLine(arguments);
    };
    auto parsed = with({"--path", "copy,present", "--vsync", "off", "--double-buffered", "both", "--count", "20",
                        "--warmup", "1", "--smallest", "5%", "--time-limit", "10m", "--format", "json"});
    ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<CommandLineError>(parsed).Message;
    const CommandLine& line = std::get<CommandLine>(parsed);
    // A set-up holds its name, its settings and a program. The last word of the second one is no
    // VAR=VALUE and becomes the program; the first names none, and its program stays empty.
    EXPECT_EQ(line.SetUps, (std::vector<app::SetUp>{{"xvfb", {"DISPLAY=:1"}, ""}, {"old", {"DISPLAY=:1"}, "/opt/old/Pic_Swap"}}));
    EXPECT_EQ(line.Records, "runs");
    // Percentages are kept as fractions and times in seconds: 5% becomes 0.05 and 10m becomes 600.
    EXPECT_DOUBLE_EQ(line.SmallestChange, 0.05);
    EXPECT_DOUBLE_EQ(line.SecondsAllowed, 600);
    EXPECT_FALSE(line.Batch());  // no batch of its own on a window
    // What each batch is started with. The order is fixed, not the one typed: --warmup stands
    // before --vsync here although it was given after it. --format, --smallest and --time-limit
    // concern the turns as a whole and are not passed on.
    EXPECT_EQ(BatchArguments(line), (std::vector<std::string>{"--path", "copy,present", "--double-buffered", "both",
                                                              "--warmup", "1", "--vsync", "off", "--count", "20"}));

    // Limits and names that the parser must turn down. A smallest change of exactly 2 is outside
    // its range, which begins above 2, and one batch is below the minimum of two. A name may not
    // begin with a dot or hold a slash, so "../up" is refused.
    const Refused refused[] = {
        {{"--output", "a.json"}, "--side keeps each batch's record in --records DIR: leave out --output"},
        {{"--smallest", "2"}, "invalid value '2' for --smallest (a change in percent above 2 and up to 1000, as 10 or 10%)"},
        {{"--time-limit", "0"}, "invalid value '0' for --time-limit (seconds, or minutes as 3m)"},
        {{"--batches", "1"}, "invalid value '1' for --batches (a whole number, at least 2)"},
        {{"--side", "xvfb=DISPLAY=:2"}, "--side names the set-up 'xvfb' twice"},
        {{"--side", "../up=DISPLAY=:2"}, "--side: '../up' is no set-up name: letters, digits, '.', '_' and '-', not first a '.'"},
        {{"--side", "c=/opt/a/Pic_Swap DISPLAY=:2"},
         "--side: '/opt/a/Pic_Swap' in set-up c is no VAR=VALUE, and only the last word may name a program"},
        {{"--count", "0"}, "a batch needs a count of at least 1, not '0'"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        auto error = with(c.arguments);
        ASSERT_TRUE(std::holds_alternative<CommandLineError>(error));
        EXPECT_EQ(std::get<CommandLineError>(error).Message, c.message);
    }
    // Used without the common set-ups. The first two cases lack a second side and the records
    // folder respectively, and one message covers both. "a=" with nothing behind it passes as a
    // set-up without settings, while "noequals" is refused for having no equals sign.
    const Refused alone[] = {
        {{"--side", "a=", "--records", "runs"}, "--side needs two set-ups or more and --records DIR: --side a='DISPLAY=:1' --side b='DISPLAY=:2' --records DIR"},
        {{"--side", "a=", "--side", "b="}, "--side needs two set-ups or more and --records DIR: --side a='DISPLAY=:1' --side b='DISPLAY=:2' --records DIR"},
        {{"--records", "runs"}, "--records applies to set-ups made in turns: add --side"},
        {{"--runs", "3", "--smallest", "5"}, "--smallest applies to set-ups made in turns: add --side"},
        {{"--side", "noequals"}, "--side: 'noequals' names no settings: NAME=SETTINGS"},
    };
    for (const auto& c : alone) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        std::vector<std::string> arguments{"Pic_Swap"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto error = ParseCommandLine(arguments);
        ASSERT_TRUE(std::holds_alternative<CommandLineError>(error));
        EXPECT_EQ(std::get<CommandLineError>(error).Message, c.message);
    }
}

// Every set-up once a turn, the order reversed every other turn, from the
// turn a later command goes on at.
TEST(BalancedOrder, EachTurnReversesTheOneBefore)
{
    // The arguments are the number of set-ups, the turn to begin at and the number of turns. Even
    // turns go up and odd ones down, by the turn's own number: beginning at turn 1, three set-ups
    // start with 2 1 0, so a continued series keeps its alternation.
    EXPECT_EQ(BalancedOrder(2, 0, 4), (std::vector<std::size_t>{0, 1, 1, 0, 0, 1, 1, 0}));
    EXPECT_EQ(BalancedOrder(3, 1, 2), (std::vector<std::size_t>{2, 1, 0, 0, 1, 2}));
    // No turns left to make gives an empty order, whatever turn it would begin at.
    EXPECT_TRUE(BalancedOrder(2, 3, 0).empty());
}
