// What the command line asks for. Without options the window opens for use by
// hand; --runs makes a batch that clicks through the same handlers itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "draw_path.h"
#include "set_ups.h"

namespace app {

enum class BufferingModes { Off, On, Both };

struct CommandLine {
    bool Help = false;
    bool Version = false;
    std::optional<std::string> Images;  // the picture folder, as typed
    std::optional<std::string> Count;   // the count box's initial text
    int Runs = 0;                       // runs per mode; 0: no batch
    BufferingModes DoubleBuffered = BufferingModes::Off;
    OutputFormat Format = OutputFormat::Text;
    int Warmup = 0;                     // runs per mode made first, left out of the figures
    std::optional<std::string> Output;  // the batch's JSON record goes here too
    std::optional<std::string> Plot;    // an SVG picture of the figures goes here
    // Records or folders to compare, each after the first against it; no
    // window. Empty: none.
    std::vector<std::string> Compare;
    // The paths of the batch's runs, which take turns, or the one of the
    // window's runs; each path once.
    std::vector<DrawPath> Paths{DrawPath::Copy};
    // --path all: gl among them until the batch finds that no context can be made.
    bool EveryPath = false;
    bool Vsync = true;  // presentations wait for the display's refresh
    // --side: batches of each set-up made in turns, each by a process of its
    // own, their records in Records/NAME/; then their comparison.
    std::vector<SetUp> SetUps;
    std::optional<std::string> Records;
    std::size_t Batches = 0;       // a side; 0: as many as tell apart SmallestChange
    double SmallestChange = 0.10;  // 10 %
    double SecondsAllowed = 180;

    bool Batch() const { return Runs > 0 && SetUps.empty(); }
    bool SetUpsInTurns() const { return !SetUps.empty(); }
    bool operator==(const CommandLine&) const = default;
};

// Why the command line was refused, in a few words: "unrecognized option '--x'".
struct CommandLineError {
    std::string Message;
    bool operator==(const CommandLineError&) const = default;
};

// GNU-style options (getopt_long); arguments[0] is the program's name.
std::variant<CommandLine, CommandLineError> ParseCommandLine(const std::vector<std::string>& arguments);

// The options each batch of a set-up is made with, as a batch's command
// line gives them: --count, --path, --double-buffered, --warmup...; not
// --runs nor --output, which each batch gets of its own.
std::vector<std::string> BatchArguments(const CommandLine& options);

// --images DIR as the program uses it: absolute (against workingDir), with
// its trailing '/'.
std::string PictureFolder(std::string_view dir, const std::filesystem::path& workingDir);

// The --help text (help2man makes the man page from it); --version's line.
std::string HelpText();
std::string VersionText();

}  // namespace app
