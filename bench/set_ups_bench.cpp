// Whether set-ups made in turns by the program itself (--side) keep their
// promise at the sizes the program chooses: identical set-ups (A/A) seldom
// called different, a change of the size asked called nine times in ten,
// within the time allowed, and the program's own statement of what its
// batches tell apart near what they do.
//
// Each stage runs the command once on two identical set-ups, then asks
// its records many questions: each turn's two batches are shared between
// the sides in a random way (A/A is exchangeable within a turn), and the
// second side's runs are scaled by a known factor for the power.
//
// Needs a display: tools/with-xvfb.sh build/bench/set_ups_bench [--folder DIR]
// [--quick] [--again]: --quick leaves out the stage that asks for 5 % within
// 10 minutes; --again asks the folders of an earlier run anew.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "batches_comparison.h"
#include "record_files.h"
#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kQuestions = 48;

struct Made {
    app::ComparedSide a, b;
    double seconds = 0;
    std::string plan;  // what the program said it would make
    std::string toldApart;  // what it said its batches tell apart
    std::string widestMode;  // of the spread it said that of
};

// What the comparison said its batches tell apart, and of which mode.
void ReadStatement(const std::string& comparison, Made& made)
{
    std::smatch match;
    if (std::regex_search(comparison, match, std::regex("tell apart changes of ([0-9.]+) %")))
        made.toldApart = match[1];
    if (std::regex_search(comparison, match, std::regex("between batches \\(([^)]*), the widest\\)")))
        made.widestMode = match[1];
}

bool again = false;  // --again: the folders of an earlier run asked anew

// The command on two identical set-ups, into a fresh folder; with --again,
// the comparison of the folders an earlier run made.
Made MakeSetUps(const fs::path& folder, const std::vector<std::string>& options)
{
    if (again) {
        Made made;
        made.a = app::ReadSide((folder / "a").string());
        made.b = app::ReadSide((folder / "b").string());
        ReadStatement(testing_support::OutputOf(
                          {PICSWAP_EXE, "--compare", (folder / "a").string(), (folder / "b").string()}),
                      made);
        return made;
    }
    fs::remove_all(folder);
    std::vector<std::string> command{PICSWAP_EXE, "--side", "a=", "--side", "b=", "--records", folder.string(),
                                     "--path", "copy,put", "--double-buffered", "both", "--count", "10"};
    command.insert(command.end(), options.begin(), options.end());
    const auto start = std::chrono::steady_clock::now();
    const testing_support::Ending ending = testing_support::RunProgram(command, {}, 20min);
    Made made;
    made.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (ending.exitCode != 0) throw std::runtime_error("the command failed: " + ending.err);
    std::smatch match;
    if (std::regex_search(ending.err, match, std::regex("Pic_Swap: ((to tell apart|in the) [^\n]*)")))
        made.plan = match[1];
    ReadStatement(ending.out, made);
    made.a = app::ReadSide((folder / "a").string());
    made.b = app::ReadSide((folder / "b").string());
    return made;
}

// Every run of the side times `factor`; of the mode `only` alone where named.
app::ComparedSide Scaled(app::ComparedSide side, double factor, const std::string& only = "")
{
    for (app::BatchReport& batch : side.Batches)
        for (app::ModeFigures& mode : batch.Modes) {
            if (!only.empty() && app::ModeKey(mode) != only) continue;
            for (std::int64_t& us : mode.Microseconds) us = std::llround(static_cast<double>(us) * factor);
            for (std::int64_t& ms : mode.Milliseconds) ms = std::llround(static_cast<double>(ms) * factor);
        }
    return side;
}

// The share of modes called as `asked` over kQuestions random sharings of
// the turns, the second side scaled by `factor`: every mode, or `only` that
// one, which alone is then counted.
double Called(const Made& made, double factor, app::Verdict asked, bool anyVerdict, const std::string& only = "")
{
    std::mt19937_64 engine(42);
    const std::size_t turns = std::min(made.a.Batches.size(), made.b.Batches.size());
    int called = 0, of = 0;
    for (int question = 0; question < kQuestions; ++question) {
        app::ComparedSide before{"before", {}, {}}, after{"after", {}, {}};
        for (std::size_t turn = 0; turn < turns; ++turn) {
            const bool swapped = engine() & 1;
            const app::ComparedSide& first = swapped ? made.b : made.a;
            const app::ComparedSide& second = swapped ? made.a : made.b;
            before.Batches.push_back(first.Batches[turn]);
            before.Files.push_back(first.Files[turn]);
            after.Batches.push_back(second.Batches[turn]);
            after.Files.push_back(second.Files[turn]);
        }
        const app::Comparison comparison = app::CompareSides(before, Scaled(after, factor, only));
        app::ForEachCell(comparison, [&](const app::ModeComparison& row, std::size_t,
                                         const app::ModeAgainstFirst& cell) {
            if (!only.empty() && app::ModeKey(row.Before) != only) return;
            const app::Verdict verdict = cell.Times.Verdict.verdict;
            called += anyVerdict ? verdict != app::Verdict::NoClearChange : verdict == asked;
            ++of;
        });
    }
    return of ? static_cast<double>(called) / of : 0;
}

// The smallest change of the widest mode alone that these records tell
// apart nine times in ten, by scaling, as the program's statement means
// it: that mode's spread, at Holm's strictest step. A percent.
double MeasuredToldApart(const Made& made)
{
    for (double percent = 1; percent <= 60; percent += 0.5)
        if (Called(made, 1 + percent / 100, app::Verdict::Higher, false, made.widestMode) >= 0.9) return percent;
    return HUGE_VAL;
}

void Report(const char* stage, const Made& made)
{
    std::printf("%s: %.0f s, %zu and %zu batches of %zu runs; the program said: %s; its batches tell apart %s %%\n",
                stage, made.seconds, made.a.Batches.size(), made.b.Batches.size(),
                made.a.Batches.empty() ? 0 : made.a.Batches.back().Modes.front().Milliseconds.size(),
                made.plan.c_str(), made.toldApart.empty() ? "?" : made.toldApart.c_str());
}

// Two processes spinning for as long as it lives: a machine that is busy.
class BusyLoops {
public:
    BusyLoops()
    {
        for (auto& loop : loops_) loop = std::make_unique<testing_support::Program>(
                                          std::vector<std::string>{"sh", "-c", "while :; do :; done"});
    }

private:
    std::unique_ptr<testing_support::Program> loops_[2];
};

void AskedTenPercent(const fs::path& folder, const char* name)
{
    const Made made = MakeSetUps(folder / name, {});
    Report(name, made);
    std::printf("RATIO %s_aa_false_verdicts %.4f\n", name, Called(made, 1, app::Verdict::NoClearChange, true));
    std::printf("RATIO %s_x1_10_called_slower %.4f\n", name, Called(made, 1.10, app::Verdict::Higher, false));
    std::printf("RATIO %s_x1_10_widest_alone_called_slower %.4f\n", name,
                Called(made, 1.10, app::Verdict::Higher, false, made.widestMode));
    if (!again) std::printf("RATIO %s_share_of_3_minutes %.4f\n", name, made.seconds / 180);
    const double measured = MeasuredToldApart(made);
    std::printf("%s: told apart nine times in ten when scaled by %.1f %%\n", name, measured);
    if (!made.toldApart.empty())
        std::printf("RATIO %s_told_apart_said_over_measured %.4f\n", name, std::stod(made.toldApart) / measured);
}

}  // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each stage's figures as they come, into a file too
    fs::path folder = fs::temp_directory_path() / "pic_swap_set_ups_bench";
    bool quick = false;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--folder" && i + 1 < argc) folder = argv[++i];
        else if (option == "--quick") quick = true;
        else if (option == "--again") again = true;
        else {
            std::fprintf(stderr, "usage: set_ups_bench [--folder DIR] [--quick] [--again]\n");
            return 2;
        }
    }
    AskedTenPercent(folder, "setups");
    if (!quick) {
        const Made made = MakeSetUps(folder / "five", {"--smallest", "5", "--time-limit", "10m"});
        Report("five", made);
        std::printf("RATIO setups_5pc_aa_false_verdicts %.4f\n", Called(made, 1, app::Verdict::NoClearChange, true));
        std::printf("RATIO setups_5pc_x1_05_called_slower %.4f\n", Called(made, 1.05, app::Verdict::Higher, false));
        std::printf("RATIO setups_5pc_x1_05_widest_alone_called_slower %.4f\n",
                    Called(made, 1.05, app::Verdict::Higher, false, made.widestMode));
        if (!again) std::printf("RATIO setups_5pc_share_of_10_minutes %.4f\n", made.seconds / 600);
    }
    BusyLoops busy;
    AskedTenPercent(folder, "busy");
}
