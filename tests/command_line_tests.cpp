// The command line's options, the picture folder it names, and the batch's
// statistics and printed forms.
#include <gtest/gtest.h>

#include "batch_report.h"
#include "command_line.h"

using namespace app;

namespace {

CommandLine Batch(int runs, BufferingModes modes = BufferingModes::Off, OutputFormat format = OutputFormat::Text)
{
    CommandLine line;
    line.Runs = runs;
    line.DoubleBuffered = modes;
    line.Format = format;
    return line;
}

CommandLine With(CommandLine line, auto change)
{
    change(line);
    return line;
}

struct Accepted {
    std::vector<std::string> arguments;
    CommandLine expected;
};

TEST(ParseCommandLine, AcceptsEachOptionAndChangesOnlyWhatItNames)
{
    const Accepted cases[] = {
        {{}, {}},
        {{"--images", "사진"}, With(CommandLine{}, [](auto& l) { l.Images = "사진"; })},
        {{"--images=/tmp/a b"}, With(CommandLine{}, [](auto& l) { l.Images = "/tmp/a b"; })},
        {{"--count", " $C8 "}, With(CommandLine{}, [](auto& l) { l.Count = " $C8 "; })},
        {{"--count="}, With(CommandLine{}, [](auto& l) { l.Count = ""; })},
        {{"--count", "abc"}, With(CommandLine{}, [](auto& l) { l.Count = "abc"; })},  // checked by the run
        {{"--runs", "10"}, Batch(10)},
        {{"--runs=1", "--double-buffered", "on"}, Batch(1, BufferingModes::On)},
        {{"--runs", "3", "--double-buffered=both", "--format", "json"},
         Batch(3, BufferingModes::Both, OutputFormat::Json)},
        {{"--format=csv", "--runs", "2", "--double-buffered", "off"},
         Batch(2, BufferingModes::Off, OutputFormat::Csv)},
        {{"--runs", "2", "--runs", "5"}, Batch(5)},  // the last one counts
        {{"--ru", "4", "--form", "csv"}, Batch(4, BufferingModes::Off, OutputFormat::Csv)},  // unambiguous prefixes
        {{"--help"}, With(CommandLine{}, [](auto& l) { l.Help = true; })},
        {{"-h"}, With(CommandLine{}, [](auto& l) { l.Help = true; })},
        {{"--version"}, With(CommandLine{}, [](auto& l) { l.Version = true; })},
        {{"-V"}, With(CommandLine{}, [](auto& l) { l.Version = true; })},
        {{"--path", "put"}, With(CommandLine{}, [](auto& l) { l.Path = DrawPath::Put; })},
        {{"--path=shm", "--runs", "2"}, With(Batch(2), [](auto& l) { l.Path = DrawPath::Shm; })},
        {{"--path", "copy"}, CommandLine{}},
        {{"--path", "present"}, With(CommandLine{}, [](auto& l) { l.Path = DrawPath::Present; })},
        {{"--path", "present", "--vsync", "off"}, With(CommandLine{}, [](auto& l) {
             l.Path = DrawPath::Present;
             l.Vsync = false;
         })},
        {{"--vsync=on", "--path=present"}, With(CommandLine{}, [](auto& l) { l.Path = DrawPath::Present; })},
        {{"--format", "json", "--help"}, With(CommandLine{}, [](auto& l) {
             l.Format = OutputFormat::Json;
             l.Help = true;
         })},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"Pic_Swap"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto parsed = ParseCommandLine(arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed)) << std::get<CommandLineError>(parsed).Message;
        EXPECT_EQ(std::get<CommandLine>(parsed), c.expected);
    }
}

struct Refused {
    std::vector<std::string> arguments;
    std::string message;
};

TEST(ParseCommandLine, RefusesUnknownOptionsAndBadValuesWithAReason)
{
    const Refused cases[] = {
        {{"--bogus"}, "unrecognized option '--bogus'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"--help=yes"}, "option '--help' doesn't allow an argument"},
        {{"--runs"}, "option '--runs' requires an argument"},
        {{"--images"}, "option '--images' requires an argument"},
        {{"--images="}, "invalid value '' for --images (a folder)"},
        {{"--runs", "0"}, "invalid value '0' for --runs (a whole number, at least 1)"},
        {{"--runs", "-3"}, "invalid value '-3' for --runs (a whole number, at least 1)"},
        {{"--runs", "3x"}, "invalid value '3x' for --runs (a whole number, at least 1)"},
        {{"--runs", "99999999999"}, "invalid value '99999999999' for --runs (a whole number, at least 1)"},
        {{"--runs", "1", "--double-buffered", "yes"}, "invalid value 'yes' for --double-buffered (off, on or both)"},
        {{"--runs", "1", "--format", "xml"}, "invalid value 'xml' for --format (text, json or csv)"},
        {{"--runs", "1", "pictures"}, "unexpected argument 'pictures'"},
        {{"--double-buffered", "on"}, "--double-buffered and --format apply to a batch: add --runs"},
        {{"--format", "json"}, "--double-buffered and --format apply to a batch: add --runs"},
        {{"--path", "xshm"}, "invalid value 'xshm' for --path (copy, put, shm or present)"},
        {{"--path", "copy,put"}, "invalid value 'copy,put' for --path (copy, put, shm or present)"},
        {{"--path", "present", "--vsync", "1"}, "invalid value '1' for --vsync (on or off)"},
        {{"--vsync", "off"}, "--vsync applies to presentations: add --path present"},
        {{"--path", "shm", "--vsync", "on"}, "--vsync applies to presentations: add --path present"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"Pic_Swap"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto parsed = ParseCommandLine(arguments);
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed));
        EXPECT_EQ(std::get<CommandLineError>(parsed).Message, c.message);
    }
}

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

TEST(Summarise, MedianMinAndMaxOfOddAndEvenNumbersOfRuns)
{
    const struct {
        std::vector<std::int64_t> figures;
        double median;
        std::int64_t min, max;
    } cases[] = {
        {{70}, 70, 70, 70},
        {{80, 60, 70}, 70, 60, 80},
        {{80, 60, 71, 70}, 70.5, 60, 80},
        {{5, 5, 5, 5}, 5, 5, 5},
    };
    for (const auto& c : cases) {
        Statistics statistics = Summarise(c.figures);
        EXPECT_EQ(statistics.Median, c.median);
        EXPECT_EQ(statistics.Min, c.min);
        EXPECT_EQ(statistics.Max, c.max);
    }
}

BatchReport SampleReport()
{
    BatchReport report;
    report.Version = "1.0.0.0";
    report.ImageDir = "/tmp/사진 \"a\"/";
    report.WindowWidth = 1178;
    report.WindowHeight = 657;
    report.Count = 200;
    report.Modes = {{false, {70, 60, 80}, {}}, {true, {71, 72}, {}}};
    return report;
}

TEST(FormatReport, TextIsATableWithOneRowPerMode)
{
    EXPECT_EQ(FormatReport(SampleReport(), OutputFormat::Text),
              "path          double-buffered  runs   median     min     max  ms/draw\n"
              "copy          off                 3       70      60      80   0.1167\n"
              "copy          on                  2     71.5      71      72   0.1192\n");
}

TEST(FormatReport, CsvHasAHeaderAndOneRowPerRun)
{
    EXPECT_EQ(FormatReport(SampleReport(), OutputFormat::Csv),
              "path,double_buffered,run,ms\ncopy,off,1,70\ncopy,off,2,60\ncopy,off,3,80\ncopy,on,1,71\ncopy,on,2,72\n");
}

TEST(FormatReport, JsonHoldsEveryFigureAndEscapesTheFolder)
{
    EXPECT_EQ(FormatReport(SampleReport(), OutputFormat::Json),
              "{\n"
              "  \"program\": \"Pic_Swap\",\n"
              "  \"version\": \"1.0.0.0\",\n"
              "  \"image_dir\": \"/tmp/사진 \\\"a\\\"/\",\n"
              "  \"window\": {\"width\": 1178, \"height\": 657},\n"
              "  \"count\": 200,\n"
              "  \"draws_per_run\": 600,\n"
              "  \"path\": \"copy\",\n"
              "  \"double_buffered\": {\n"
              "    \"off\": {\"ms\": [70, 60, 80], \"median\": 70, \"min\": 60, \"max\": 80, \"ms_per_draw\": 0.1167},\n"
              "    \"on\": {\"ms\": [71, 72], \"median\": 71.5, \"min\": 71, \"max\": 72, \"ms_per_draw\": 0.1192}\n"
              "  }\n"
              "}\n");
}

// Presentations name their vsync and keep each run's record.
TEST(FormatReport, PresentationsNameTheirVsyncAndEachRunsRecord)
{
    BatchReport report = SampleReport();
    report.Path = DrawPath::Present;
    report.Vsync = false;
    report.Modes = {{false, {70, 60}, {{600, 0, 600, 0, 2}, {599, 1, 598, 1, 3}}}};
    std::string json = FormatReport(report, OutputFormat::Json);
    EXPECT_NE(json.find("  \"path\": \"present\",\n  \"vsync\": false,\n"), std::string::npos) << json;
    EXPECT_NE(json.find("\"presentations\": [{\"completed\": 600, \"skipped\": 0, \"copies\": 600, \"flips\": 0, "
                        "\"refreshes\": 2}, {\"completed\": 599, \"skipped\": 1, \"copies\": 598, \"flips\": 1, "
                        "\"refreshes\": 3}]}"),
              std::string::npos)
        << json;
    EXPECT_EQ(FormatReport(report, OutputFormat::Csv), "path,double_buffered,run,ms\npresent-async,off,1,70\npresent-async,off,2,60\n");
    report.Vsync = true;
    EXPECT_NE(FormatReport(report, OutputFormat::Text).find("\npresent       off "), std::string::npos);
}

TEST(FormatReport, JsonReplacesWhatIsNoUtf8InTheFolder)
{
    const struct {
        std::string folder, expected;
    } cases[] = {
        {"/tmp/caf\xe9/", "/tmp/caf\\uFFFD/"},                                      // Latin-1
        {"/tmp/\xc0\xaf/", "/tmp/\\uFFFD\\uFFFD/"},                                 // an overlong '/'
        {"/tmp/\xed\xa0\x80/", "/tmp/\\uFFFD\\uFFFD\\uFFFD/"},                      // a surrogate
        {"/tmp/\xea\xb0/", "/tmp/\\uFFFD\\uFFFD/"},                                 // a cut-off 가
        {"/tmp/\xf8\x88\x80\x80\x80", "/tmp/\\uFFFD\\uFFFD\\uFFFD\\uFFFD\\uFFFD"},  // five bytes
        {"/tmp/\xf0\x9f\x93\xb7 가/", "/tmp/\xf0\x9f\x93\xb7 가/"},                   // four bytes and three stay
    };
    for (const auto& c : cases) {
        BatchReport report = SampleReport();
        report.ImageDir = c.folder;
        EXPECT_NE(FormatReport(report, OutputFormat::Json).find("\"image_dir\": \"" + c.expected + "\",\n"),
                  std::string::npos)
            << c.expected;
    }
}

TEST(FormatReport, ACountWithoutDrawsHasNoFigurePerDraw)
{
    BatchReport report = SampleReport();
    report.Count = -5;
    EXPECT_NE(FormatReport(report, OutputFormat::Json).find("\"ms_per_draw\": null"), std::string::npos);
    EXPECT_NE(FormatReport(report, OutputFormat::Text).find("80        -\n"), std::string::npos);
}

}  // namespace
