/*
 * Turns the program's arguments into a CommandLine, or into one message saying why they are
 * refused, and does the reverse for the batches of a set-up. Small parsers check the single values
 * and report failure as an empty optional; ParseCommandLine feeds them from getopt_long, then
 * checks which options may stand together. BatchArguments writes a parsed CommandLine back as
 * arguments that the same parser accepts, so the two must change together. The word tables serve
 * both directions. Parsing uses getopt's global variables, so two parses must not run at the same
 * time.
 */
#include "command_line.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "record.h"
#include "rtl/sysutils.h"
#include "verdict.h"

namespace app {

namespace {

// Options without a one-letter form get values outside the character range.
enum LongOnly : int {
    // Numbering on from 256 keeps these values apart from 'h', 'V', ':' and '?', which the same
    // switch in ParseCommandLine handles.
    kImages = 256, kCount, kRuns, kDoubleBuffered, kFormat, kWarmup, kOutput, kPlot, kCompare, kPath, kVsync,
    kSide, kRecords, kBatches, kSmallest, kTimeLimit
};

// Read by getopt_long and, backwards, by OptionName. The entry of zeros must stay last, because
// getopt_long finds the end of the table by it. With a null flag pointer getopt_long returns the
// fourth field, so --help and -h arrive as the same 'h'.
const option kOptions[] = {
    {"images", required_argument, nullptr, kImages},
    {"count", required_argument, nullptr, kCount},
    {"runs", required_argument, nullptr, kRuns},
    {"double-buffered", required_argument, nullptr, kDoubleBuffered},
    {"format", required_argument, nullptr, kFormat},
    {"warmup", required_argument, nullptr, kWarmup},
    {"output", required_argument, nullptr, kOutput},
    {"plot", required_argument, nullptr, kPlot},
    {"compare", required_argument, nullptr, kCompare},
    {"path", required_argument, nullptr, kPath},
    {"vsync", required_argument, nullptr, kVsync},
    {"side", required_argument, nullptr, kSide},
    {"records", required_argument, nullptr, kRecords},
    {"batches", required_argument, nullptr, kBatches},
    {"smallest", required_argument, nullptr, kSmallest},
    {"time-limit", required_argument, nullptr, kTimeLimit},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Finds the spelling of an option from the value getopt_long gave for it, for use in messages:
// kImages gives "--images", and 'h' gives "--help" because the long form is looked up first.
std::string OptionName(int value)
{
    // The name test passes over the closing entry, whose null name could not be appended to a
    // string.
    for (const option& entry : kOptions)
        if (entry.name && entry.val == value) return std::string("--") + entry.name;
    // Reached only by a value without a long form, which must then be a character for the cast to
    // make sense.
    return std::string("-") + static_cast<char>(value);
}

// Accepts text only if all of it is a decimal number within least and most, both included. With
// least 2, "2" gives 2, while "1", "2x", " 2", "+2" and empty text give nothing.
std::optional<int> WholeNumber(std::string_view text, int least, int most = INT_MAX)
{
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An error covers text without digits and numbers too large for an int; the end test catches
    // anything left after the digits, as the x in "10x".
    if (error != std::errc() || end != text.data() + text.size() || value < least || value > most) return std::nullopt;
    return value;
}

// Takes fractions and exponents too, such as "1.5" or "2e1", with the same demand that nothing
// follows the number.
std::optional<double> PositiveNumber(std::string_view text)
{
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan". Writing !(value > 0) instead of value <= 0 refuses
    // nan as well, since every comparison with it is false; isfinite refuses infinity.
    if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// --smallest: a change in percent, "5" or "5%", beyond the floor every
// verdict between batches leaves aside.
std::optional<double> ChangeAsked(std::string_view text)
{
    // Only one sign is taken off: "5%%" leaves "5%", which PositiveNumber then refuses.
    if (text.ends_with('%')) text.remove_suffix(1);
    auto percent = PositiveNumber(text);
    // The floor is a fraction while the text is in percent, hence the division before comparing. A
    // change equal to the floor is refused too, and 1000 percent is the largest accepted.
    if (!percent || *percent / 100 <= kBetweenBatches.Floor || *percent > 1000) return std::nullopt;
    // The result is a fraction, on the scale of CommandLine::SmallestChange: "10%" gives 0.10.
    return *percent / 100;
}

// --time-limit: seconds, or a number with s, m (min) or h after it.
std::optional<double> Duration(std::string_view text)
{
    // The first suffix that matches is used. No entry here is the ending of another, so their
    // order does not matter now, but a longer suffix ending in a shorter one would have to come
    // before it.
    const struct {
        const char* suffix;
        double seconds;
    } units[] = {{"min", 60}, {"s", 1}, {"m", 60}, {"h", 3600}};
    // Stays 1 when no suffix matches, which makes a bare number seconds.
    double unit = 1;
    for (const auto& [suffix, seconds] : units)
        if (text.ends_with(suffix)) {
            // What remains must be a number by itself: "3m" leaves "3" and gives 180, "1.5h" gives
            // 5400, while "m" leaves nothing and "3 m" leaves a trailing blank, so both are
            // refused.
            text.remove_suffix(std::string_view(suffix).size());
            unit = seconds;
            break;
        }
    auto number = PositiveNumber(text);
    if (!number) return std::nullopt;
    return *number * unit;
}

// Whether a count draws nothing: 0 or less. A count that is no number is
// the run's to refuse, as it is by hand.
bool DrawsNothing(const std::string& count)
{
    try {
        return rtl::StrToInt(rtl::Trim(count)) <= 0;
    } catch (const rtl::EConvertError&) {
        // Answering false lets the command line through, so that the error comes up later, where
        // the count is used.
        return false;
    }
}

// One word of the command line and what it stands for. Tables of these are searched by word in
// Choose and, for the buffering modes, by value in BatchArguments.
template <class Value>
struct Choice {
    const char* word;
    Value value;
};

// Exact, case-sensitive look-up: "both" is found in kModes, "Both" is not. The size of the table
// is deduced from the array, so a new entry needs no change here.
template <class Value, size_t N>
std::optional<Value> Choose(std::string_view text, const Choice<Value> (&choices)[N])
{
    for (const auto& choice : choices)
        if (text == choice.word) return choice.value;
    return std::nullopt;
}

// Every BufferingModes value needs an entry, because BatchArguments looks its word up here and
// would otherwise pass on an empty one.
const Choice<BufferingModes> kModes[] = {
    {"off", BufferingModes::Off}, {"on", BufferingModes::On}, {"both", BufferingModes::Both}};
const Choice<OutputFormat> kFormats[] = {
    {"text", OutputFormat::Text}, {"json", OutputFormat::Json}, {"csv", OutputFormat::Csv}};
const Choice<bool> kSwitch[] = {{"on", true}, {"off", false}};

// Builds the one wording shared by all refused values, for example: invalid value 'x' for --vsync
// (on or off). The option is passed as its getopt_long value, and expected describes what would
// have been accepted.
CommandLineError BadValue(int option, std::string_view value, const std::string& expected)
{
    return {"invalid value '" + std::string(value) + "' for " + OptionName(option) + " (" + expected + ")"};
}

// --path: one path, several separated by commas, or all of them.
std::variant<std::vector<DrawPath>, CommandLineError> ParsePaths(std::string_view text)
{
    // The word counts only when it is the whole text; inside a list, as in "copy,all", it is
    // looked up like any other path name.
    if (text == "all") {
        std::vector<DrawPath> paths(std::begin(kAllDrawPaths), std::end(kAllDrawPaths));
        // The wayland paths only where a compositor is named: elsewhere they can only fail.
        const char* compositor = std::getenv("WAYLAND_DISPLAY");
        // A variable that is set but empty counts as unset. The remaining paths keep their order
        // from kAllDrawPaths.
        if (!compositor || !*compositor) std::erase_if(paths, IsWayland);
        return paths;
    }
    std::vector<DrawPath> paths;
    // Ends only through the returns inside. For "copy,shm" the first round takes 0 to 4, "copy",
    // and the second starts at 5 and ends at 8, the size of the text, so the list is returned.
    for (std::size_t start = 0;;) {
        // Without a further comma find gives npos, which min cuts down to the end of the text; the
        // test for the last name relies on that.
        std::size_t end = std::min(text.find(',', start), text.size());
        // After a trailing comma start equals the size of the text, which substr still allows; the
        // name is then empty.
        std::string_view name = text.substr(start, end - start);
        auto path = DrawPathNamed(name);
        if (!path)
            return BadValue(kPath, text,
                            "copy, put, shm, present, gl, wayland or wayland-gl, several separated by commas, or all");
        // Keeps the rule that Paths holds each path once, so no path gets two turns in a batch.
        if (std::find(paths.begin(), paths.end(), *path) != paths.end())
            return CommandLineError{"--path names '" + std::string(name) + "' twice"};
        paths.push_back(*path);
        if (end == text.size()) return paths;
        start = end + 1;
    }
}

}  // namespace

// Works in two stages. The loop checks each value by itself and stores it, and the first bad one
// ends the parse. Only then are combinations checked, because options may come in any order. For
// most options a repeated one replaces the earlier value; --side adds to a list instead.
std::variant<CommandLine, CommandLineError> ParseCommandLine(const std::vector<std::string>& arguments)
{
    // getopt_long reorders its argv, so it works on a copy.
    std::vector<std::string> storage = arguments;
    // These pointers lead into the strings of storage, so storage must not grow or change while
    // argv, optarg or text is in use. getopt_long moves only the pointers.
    std::vector<char*> argv;
    for (auto& argument : storage) argv.push_back(argument.data());
    // Gives the array the closing null pointer that a real argv has; argc is taken from storage
    // and so does not count it.
    argv.push_back(nullptr);
    const int argc = static_cast<int>(storage.size());

    CommandLine result;
    // Each holds the value of an option of its group, 0 for none. The groups are: options that
    // need a batch, those that need a batch or a comparison, and those that need --side.
    int batchOption = 0, batchOrCompareOption = 0, setUpsOption = 0;  // the last given, for the message
    // The result alone cannot show this: Vsync is true by default, so --vsync on leaves it looking
    // untouched. The same goes for --path copy.
    bool vsyncGiven = false;
    bool pathGiven = false, countGiven = false, imagesGiven = false;
    optind = 0;  // glibc: start afresh, whatever an earlier parse left
    opterr = 0;  // the messages are ours
    // The leading colon in the short options makes a missing argument come back as ':' rather than
    // '?', which lets the two get different messages. After -1, optind is the index of the first
    // argument that is no option.
    for (int value; (value = getopt_long(argc, argv.data(), ":hV", kOptions, nullptr)) != -1;) {
        // optarg is null for options without an argument, and a string_view must not be built from
        // a null pointer.
        std::string_view text = optarg ? optarg : "";
        switch (value) {
        // Parsing goes on after this, so a bad option later on the line is still reported instead
        // of the help.
        case 'h': result.Help = true; break;
        case 'V': result.Version = true; break;
        case kImages:
            if (text.empty()) return BadValue(value, text, "a folder");
            result.Images = std::string(text);
            imagesGiven = true;
            break;
        case kCount:
            // Stored unchecked, since it is the initial text of a box. Only a batch looks at its
            // value, after the loop.
            result.Count = std::string(text);
            countGiven = true;
            break;
        case kRuns:
            // The lower limit of 1 leaves 0 free to mean that no batch was asked for.
            if (auto runs = WholeNumber(text, 1, kMostRuns)) result.Runs = *runs;
            else return BadValue(value, text, "a whole number from 1 to " + std::to_string(kMostRuns));
            break;
        case kDoubleBuffered:
            if (auto modes = Choose(text, kModes)) result.DoubleBuffered = *modes;
            else return BadValue(value, text, "off, on or both");
            batchOption = value;
            break;
        case kFormat:
            if (auto format = Choose(text, kFormats)) result.Format = *format;
            else return BadValue(value, text, "text, json or csv");
            batchOrCompareOption = value;
            break;
        case kWarmup:
            if (auto warmup = WholeNumber(text, 0, kMostRuns)) result.Warmup = *warmup;
            else return BadValue(value, text, "a whole number from 0 to " + std::to_string(kMostRuns));
            batchOption = value;
            break;
        case kOutput:
        case kPlot:
            // The two options share their check but not their field or group: --output needs a
            // batch, while --plot also goes with --compare.
            if (text.empty()) return BadValue(value, text, "a file");
            (value == kOutput ? result.Output : result.Plot) = std::string(text);
            (value == kOutput ? batchOption : batchOrCompareOption) = value;
            break;
        // Starts the list afresh with the first side alone. The others are collected after the
        // loop, when getopt_long has moved the arguments that are no option to the end.
        case kCompare: result.Compare = {std::string(text)}; break;
        case kPath: {
            auto paths = ParsePaths(text);
            if (auto* error = std::get_if<CommandLineError>(&paths)) return *error;
            // Replaces the default copy path or the list of an earlier --path; lists are not
            // joined.
            result.Paths = std::get<std::vector<DrawPath>>(paths);
            // Assigned each time, so that --path all followed by --path copy leaves it false.
            result.EveryPath = text == "all";
            pathGiven = true;
            break;
        }
        case kVsync:
            // The condition asks whether the word was found, not which way it switches: "off"
            // gives an optional that holds false and is accepted.
            if (auto vsync = Choose(text, kSwitch)) result.Vsync = *vsync;
            else return BadValue(value, text, "on or off");
            vsyncGiven = true;
            break;
        case kSide: {
            auto setUp = ParseSetUp(text);
            if (auto* error = std::get_if<std::string>(&setUp)) return CommandLineError{"--side: " + *error};
            const SetUp& named = std::get<SetUp>(setUp);
            // The name also becomes a folder under Records, so two set-ups of one name would mix
            // their records.
            if (std::ranges::count(result.SetUps, named.Name, &SetUp::Name))
                return CommandLineError{"--side names the set-up '" + named.Name + "' twice"};
            result.SetUps.push_back(named);
            break;
        }
        case kRecords:
            if (text.empty()) return BadValue(value, text, "a folder");
            result.Records = std::string(text);
            setUpsOption = value;
            break;
        case kBatches:
            // From 2 up, as 0 in Batches stands for working the number out from SmallestChange.
            if (auto batches = WholeNumber(text, 2)) result.Batches = static_cast<std::size_t>(*batches);
            else return BadValue(value, text, "a whole number, at least 2");
            setUpsOption = value;
            break;
        case kSmallest:
            if (auto change = ChangeAsked(text)) result.SmallestChange = *change;
            else return BadValue(value, text, "a change in percent above 2 and up to 1000, as 10 or 10%");
            setUpsOption = value;
            break;
        case kTimeLimit:
            if (auto seconds = Duration(text)) result.SecondsAllowed = *seconds;
            else return BadValue(value, text, "seconds, or minutes as 3m");
            setUpsOption = value;
            break;
        // optopt holds the value of the option whose argument is missing, so OptionName can spell
        // it.
        case ':': return CommandLineError{"option '" + OptionName(optopt) + "' requires an argument"};
        default:  // '?'
            // For a long option given an argument it does not take, optopt is that option's value.
            // This has to be tested before the next case, which would call it an unknown letter.
            if (optopt == 'h' || optopt == 'V')  // only their long forms can fail: --help=x
                return CommandLineError{"option '" + OptionName(optopt) + "' doesn't allow an argument"};
            // An unknown letter, as in -x, is left in optopt; an unknown long option leaves 0
            // there.
            if (optopt != 0)
                return CommandLineError{std::string("invalid option -- '") + static_cast<char>(optopt) + "'"};
            // getopt_long has already stepped past the unknown long option, so it is the element
            // before optind.
            return CommandLineError{"unrecognized option '" + std::string(argv[optind - 1]) + "'"};
        }
    }
    // --compare A B [C ...]: the sides after the first are the arguments that are no option.
    while (!result.Compare.empty() && optind < argc) result.Compare.push_back(argv[optind++]);
    // With --compare the loop above has used up everything, so this refuses leftovers of the other
    // uses only.
    if (optind < argc) return CommandLineError{"unexpected argument '" + std::string(argv[optind]) + "'"};
    // Comes before the checks of combinations, so --help is answered even beside options that do
    // not fit together.
    if (result.Help || result.Version) return result;
    if (setUpsOption && result.SetUps.empty())
        return CommandLineError{OptionName(setUpsOption) + " applies to set-ups made in turns: add --side"};
    // From here the three uses exclude each other: set-ups in turns, a comparison, or a batch or
    // window. --runs is allowed with --side, where it sets the runs of each batch, and Batch() is
    // false there.
    if (!result.SetUps.empty()) {
        if (result.SetUps.size() < 2 || !result.Records)
            return CommandLineError{"--side needs two set-ups or more and --records DIR: --side a='DISPLAY=:1' "
                                    "--side b='DISPLAY=:2' --records DIR"};
        if (!result.Compare.empty()) return CommandLineError{"--side makes batches: leave out --compare"};
        if (result.Output)
            return CommandLineError{"--side keeps each batch's record in --records DIR: leave out --output"};
    } else if (!result.Compare.empty()) {
        if (result.Compare.size() < 2)
            return CommandLineError{"--compare needs two records or folders or more: --compare A B [C ...]"};
        // SetUps is empty in this branch, so Batch() amounts to --runs having been given. --format
        // and --plot are not tested, because a comparison uses them too.
        if (result.Batch() || batchOption)
            return CommandLineError{
                "--compare makes no batch: leave out --runs, --double-buffered, --warmup and --output"};
        if (pathGiven || vsyncGiven || countGiven || imagesGiven)
            return CommandLineError{"--compare reads its figures from the records: leave out --path, --vsync, "
                                    "--count and --images"};
    } else if ((batchOption || batchOrCompareOption) && !result.Batch()) {
        // An option that strictly needs a batch is named first, with the narrower advice: --warmup
        // 2 alone asks for --runs, while --plot alone asks for --runs or --compare.
        return CommandLineError{OptionName(batchOption ? batchOption : batchOrCompareOption) + " applies to a batch" +
                                (batchOption ? "" : " or a comparison") + ": add --runs" +
                                (batchOption ? "" : " or --compare")};
    }
    // By hand a run of no draws is the user's to make; a batch would give figures of nothing.
    if ((result.Batch() || result.SetUpsInTurns()) && result.Count && DrawsNothing(*result.Count))
        return CommandLineError{"a batch needs a count of at least 1, not '" + *result.Count + "'"};
    // The window run by hand uses a single path. This also catches --path all without --runs or
    // --side when more than one path is left in the list.
    if (result.Paths.size() > 1 && !result.Batch() && result.Compare.empty() && result.SetUps.empty())
        return CommandLineError{"--path with several paths applies to a batch: add --runs"};
    // Tests that the option was given, not its value, since the default of on must not be refused
    // with the copy path. One fitting path is enough: copy,gl passes.
    if (vsyncGiven && std::ranges::none_of(result.Paths, TakesVsync))
        return CommandLineError{
            "--vsync applies to presentations and buffer swaps: add present, gl, wayland or wayland-gl to --path"};
    return result;
}

// Writes the options in a form that ParseCommandLine reads back to the same values. An option
// added for batches must be added here too, or the batches of a set-up run without it.
std::vector<std::string> BatchArguments(const CommandLine& options)
{
    // Passes the word itself rather than the list, so that the batch's own parse sets EveryPath
    // again and picks the paths in its own environment.
    std::string paths = options.EveryPath ? "all" : "";
    // Joins the names as ParsePaths splits them, such as copy,shm, with no comma before the first;
    // skipped altogether when the word all is used.
    for (std::size_t i = 0; i < options.Paths.size() && !options.EveryPath; ++i)
        paths += (i ? "," : "") + std::string(DrawPathName(options.Paths[i]));
    std::string modes;
    for (const auto& choice : kModes)
        if (choice.value == options.DoubleBuffered) modes = choice.word;
    std::vector<std::string> arguments{"--path", paths, "--double-buffered", modes, "--warmup",
                                       std::to_string(options.Warmup)};
    // Left out when no path takes it, because ParseCommandLine refuses --vsync in that case and
    // the batch would fail.
    if (std::ranges::any_of(options.Paths, TakesVsync))
        arguments.insert(arguments.end(), {"--vsync", options.Vsync ? "on" : "off"});
    // The value goes as an argument of its own; getopt_long takes the next argument as the value
    // whatever it begins with.
    if (options.Count) arguments.insert(arguments.end(), {"--count", *options.Count});
    if (options.Images) arguments.insert(arguments.end(), {"--images", *options.Images});
    return arguments;
}

// Works on the text of the path alone, without looking at the disk, so the folder need not exist.
// "../pics" against /data/work gives /data/pics/. An absolute dir replaces workingDir, and a
// relative one needs workingDir to be absolute for the result to be so.
std::string PictureFolder(std::string_view dir, const std::filesystem::path& workingDir)
{
    std::string folder = (workingDir / dir).lexically_normal().string();
    // Lets file names be appended directly; the test avoids a double slash when dir was typed with
    // one, or is the root.
    if (!folder.ends_with('/')) folder += '/';
    return folder;
}

// Ends with a line break, as the help text does, so either can be written out unchanged.
std::string VersionText() { return "Pic_Swap " + ProgramVersion() + "\n"; }

std::string HelpText()
{
    // A raw string: line breaks and quotes appear as typed, and the first closing parenthesis
    // directly followed by a double quote ends it, so the text must not contain that pair. Limits
    // and defaults, such as 10000 runs, 10 percent or 3m, are typed in here and must be changed
    // along with the constants and the defaults in CommandLine.
    return R"(Usage: Pic_Swap [OPTION]...
Measure how fast three full-window pictures are drawn onto the program's
window, one after another, with or without double buffering.

Without --runs the window opens for use by hand: load the pictures, type a
count, start a run and read its milliseconds in the log box. With --runs the
program does those clicks itself on its window, prints the figures and exits.

Options:
      --images=DIR            read 1920_1280_1.jpg, 1920_1280_2.jpg and
                                1920_1280_3.jpg from DIR instead of Images/
                                beside the program
      --count=TEXT            the count box's initial text (200): each run
                                draws the three pictures TEXT times; a
                                batch needs 1 or more
      --runs=R                batch: load the pictures once, then make R runs
                                (1 to 10000) in each mode asked, print the
                                figures and exit
      --double-buffered=MODE  the batch's modes: off (default), on or both
      --format=FORMAT         the output: text (default; the machine in one
                                line, then one row per mode: path, runs,
                                median, min, max, ms per draw), json (the
                                record: every figure and its statistics, the
                                folder, window size, count, machine and
                                pictures) or csv (one row per run)
      --warmup=N              batch: make N runs (up to 10000) first in each
                                mode and path and leave them out of the figures
                                (default 0)
      --output=FILE           batch: also write the JSON record to FILE
      --plot=FILE             draw every figure of each mode (or record) with
                                its quartiles and the figure the table prints
                                into FILE, an SVG picture
      --compare A B [C...]    compare two or more records (JSON files of
                                batches) or folders of records (each
                                several batches of one set-up, best made
                                in turns with the other sides'), each
                                later one against the first in one table:
                                each mode's (path and double buffering)
                                figures, the change in percent with a 95%
                                interval, and a verdict: faster or slower
                                only when the whole interval lies beyond
                                the machine's noise, corrected for every
                                mode of every side at once, else no clear
                                change with the smallest change the
                                records could tell apart. With several
                                batches a side each batch is one figure a
                                mode and the verdict comes from the spread
                                between batches (--format json and csv,
                                and --plot, apply; --path, --vsync,
                                --count and --images are refused); no
                                display needed
      --side NAME=SETTINGS    a set-up to make batches in, compared with the
                                others: SETTINGS are environment assignments
                                separated by spaces (DISPLAY=:1 vblank_mode=0)
                                and, last, another build's executable if any;
                                give two or more. The set-ups take turns (A B,
                                B A...), each batch a process of its own, the
                                options above and --path, --vsync, --count and
                                --images going to every batch; the first
                                batches measure how far batches and runs
                                spread and what they cost, then the program
                                says how many batches of how many runs (--runs
                                fixes these) tell apart --smallest and makes
                                them, within --time-limit. It ends with the
                                comparison of the folders, as --compare prints
                                it. Ctrl+C makes no more batches, twice also
                                stops the one under way; either way the
                                folders hold whole batches only
      --records=DIR           with --side: each set-up's records go to
                                DIR/NAME/ (0001.json, 0002.json...); a later
                                command adds to them, if they are of the
                                same set-up
      --smallest=PERCENT      with --side: the change to tell apart nine
                                times in ten (default 10)
      --time-limit=TIME       with --side: no batch starts that would end
                                after TIME, in seconds or as 3m (default 3m)
      --batches=N             with --side: make N batches a side (of --runs
                                runs, 10 by default) instead of as many as
                                tell apart --smallest
      --path=PATHS            how the runs put each picture on the window:
                                copy (default; uploaded into the display
                                server at its first draw, then copied),
                                put (its pixels sent at every draw),
                                shm (sent at every draw from memory shared
                                with a local display server), present
                                (shown with the Present extension; a run
                                ends when the last one has been shown), gl
                                (a texture drawn through OpenGL ES on the
                                window, then a buffer swap; a run ends
                                when the GPU has finished), wayland
                                (batches: shown on a native Wayland window
                                of its own beside the X11 one, through the
                                compositor WAYLAND_DISPLAY names; it
                                measures presentation, not drawing) or
                                wayland-gl (batches: gl's way on that
                                Wayland window, each swap presented).
                                A batch takes several, separated by commas
                                (copy,shm), or all (gl where an OpenGL
                                context can be made, wayland where
                                WAYLAND_DISPLAY is set, wayland-gl where
                                both hold): every path and
                                double-buffering mode takes turns run by
                                run, each has a row, and the batch ends
                                with its own comparisons (on against off,
                                each path against copy)
      --vsync=WHEN            with the present, gl, wayland and wayland-gl
                                paths: on (default; each picture waits for
                                a refresh of the display of its own; for gl
                                a swap interval of 1, for wayland and
                                wayland-gl the previous frame's callback)
                                or off (shown at once)
  -h, --help                  display this help and exit
  -V, --version               output version information and exit

Figures are milliseconds for all draws of one run. A record names the X
server, screen, window manager, compositor, CPU, kernel and pictures, so
that records of other machines and settings compare fairly. Under a
compositing manager or Xwayland the figures are of drawing into the
compositor's copy of the window, not onto the screen. With double
buffering on, every path still draws straight onto the window, as the copy
path always has; only the window's own repaints use the back buffer.

The window must stay whole on screen while a batch runs: a run made while
it was minimised, hidden, covered by another window or partly off the
screen drew less than its figure claims, and ends the batch. Screen savers
are held off while a batch runs. On a terminal, standard error shows the
batch's progress. Ctrl+C (or SIGTERM) stops it after the run under way:
the runs made so far are printed and recorded, marked incomplete, and the
program then ends by that signal; a second Ctrl+C ends it at once. A
failure after the first run keeps the runs made before it the same way.

Exit status:
  0  if OK,
  1  if a picture could not be read, the count is no number, there is no
     X display or the connection to it was lost, the path cannot be used on
     the display (shm without MIT-SHM or over the network, present without
     the Present extension, gl without an OpenGL driver), the window was
     closed before the batch ended, a run's window was not whole on screen,
     or the output could not be written (errors are written to standard
     error),
  2  if an option is unknown or has a bad value.
A batch stopped by Ctrl+C (SIGINT) or SIGTERM ends by that signal (a shell
reports 130 or 143).
With --compare: 0 if the records were compared, 1 if one cannot be read, is
no record, or is that of a stopped batch with a mode without figures, a
folder holds no records or records of different set-ups, or a side has no
mode in common with the first, 2 for bad options.
With --side: 0 if every batch was made and the folders compared, 1 if a
folder cannot be made or holds another set-up's records, a set-up cannot
make a batch, a batch failed (it is named and left out, the rest go on) or
the output could not be written; stopped by Ctrl+C, it ends by that signal
after the comparison.

Examples:
  $ Pic_Swap --images ~/photos
  $ Pic_Swap --runs 10 --double-buffered both
  $ Pic_Swap --runs 5 --count 500 --format csv > figures.csv
  $ Pic_Swap --runs 20 --warmup 2 --double-buffered both --output before.json
  $ Pic_Swap --runs 20 --warmup 2 --double-buffered both --output after.json
  $ Pic_Swap --compare before.json after.json --plot change.svg
  $ mkdir before after; for i in 1 2 3 4 5 6; do
      old/Pic_Swap --runs 10 --warmup 1 --output before/$i.json
      new/Pic_Swap --runs 10 --warmup 1 --output after/$i.json; done
  $ Pic_Swap --compare before/ after/
  $ Pic_Swap --compare xvfb/ weston/ sway/ --format csv
  $ Pic_Swap --side xvfb='DISPLAY=:1' --side weston='DISPLAY=:2' \
      --records runs --path copy,put --double-buffered both
  $ Pic_Swap --runs 5 --path present --vsync off --format json
  $ Pic_Swap --runs 10 --warmup 1 --count 20 --path all --output paths.json
)";
}

}  // namespace app
