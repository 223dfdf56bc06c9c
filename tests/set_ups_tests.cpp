// Set-ups made in turns by the real executable (--side): each batch a
// process of its own, its record in its set-up's folder; what a failing
// batch, a set-up that cannot make one, a stale folder and Ctrl+C leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <thread>

#include "support/files.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Ending;

namespace {

// Batches as short as they come: one path, one picture drawn once a run.
const std::vector<std::string> kShortBatches{"--path", "copy", "--count", "1"};

class SetUps : public testing::Test {
protected:
    std::vector<std::string> Command(std::vector<std::string> sides, std::vector<std::string> more) const
    {
        std::vector<std::string> command{PICSWAP_EXE};
        for (const std::string& side : sides) command.insert(command.end(), {"--side", side});
        command.insert(command.end(), {"--records", Records().string()});
        command.insert(command.end(), kShortBatches.begin(), kShortBatches.end());
        command.insert(command.end(), more.begin(), more.end());
        return command;
    }
    Ending Run(std::vector<std::string> sides, std::vector<std::string> more) const
    {
        return testing_support::RunProgram(Command(std::move(sides), std::move(more)));
    }
    fs::path Records() const { return scratch_ / "records"; }
    // The record files of a set-up's folder, sorted.
    std::vector<std::string> RecordsOf(const std::string& name) const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(Records() / name, ignored))
            if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }
    // Whether `--compare` reads the folders as a comparison of complete batches.
    void ExpectComparable(std::size_t batchesA, std::size_t batchesB) const
    {
        const Ending compared = testing_support::RunProgram(
            {PICSWAP_EXE, "--compare", (Records() / "a").string(), (Records() / "b").string()});
        EXPECT_EQ(compared.exitCode, 0) << compared.err;
        EXPECT_EQ(compared.out.find("Interrupted"), std::string::npos) << compared.out;
        EXPECT_EQ(RecordsOf("a").size(), batchesA);
        EXPECT_EQ(RecordsOf("b").size(), batchesB);
    }

    testing_support::ScratchFolder scratch_;
};

// The process ids of the batches a process is making: "1234 " or "".
std::string BatchesUnderWay(pid_t pid)
{
    return testing_support::ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
}

// Fixed batches a side, numbered in the order made; a later command adds to
// them, and one of another set-up is refused before any batch.
TEST_F(SetUps, RecordsGoToEachSetUpsFolderAndALaterCommandAddsToThem)
{
    const Ending first = Run({"a=", "b=PICSWAP_UNUSED=1"}, {"--batches", "2", "--runs", "2"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("Batches: 2 before, 2 after"), std::string::npos) << first.out;
    EXPECT_EQ(RecordsOf("a"), (std::vector<std::string>{"0001.json", "0002.json"}));

    const Ending more = Run({"a=", "b=PICSWAP_UNUSED=1"}, {"--batches", "2", "--runs", "2"});
    ASSERT_EQ(more.exitCode, 0) << more.err;
    EXPECT_NE(more.out.find("Batches: 4 before, 4 after"), std::string::npos) << more.out;
    EXPECT_EQ(RecordsOf("b").back(), "0004.json");

    std::vector<std::string> otherCount = Command({"a=", "b="}, {"--batches", "2", "--runs", "2"});
    otherCount.insert(otherCount.end(), {"--count", "2"});
    const Ending stale = testing_support::RunProgram(otherCount);
    EXPECT_EQ(stale.exitCode, 1);
    EXPECT_NE(stale.err.find("holds records of another set-up (count (1 against 2))"), std::string::npos) << stale.err;
    ExpectComparable(4, 4);
    EXPECT_TRUE(std::ranges::none_of(fs::directory_iterator(Records()), [](const fs::directory_entry& entry) {
        return entry.path().extension() == ".json";  // the set-ups' first batches of one run are kept nowhere
    }));
}

// A batch that fails is named and left out; the rest go on. A set-up that
// cannot make a batch at all stops the command before any.
TEST_F(SetUps, AFailingBatchIsNamedAndLeftOut)
{
    const std::string flaky = "b=PICSWAP_REAL=" + std::string(PICSWAP_EXE) + " FAIL_ON_CALL=3 CALL_COUNTER=" +
                              (scratch_ / "calls").string() + " " + FAIL_ON_CALL_SCRIPT;
    const Ending ending = Run({"a=", flaky}, {"--batches", "3", "--runs", "2"});
    EXPECT_EQ(ending.exitCode, 1);
    // The first call is the set-up's first batch of one run, kept nowhere.
    EXPECT_NE(ending.err.find("batch 2 of b failed and is left out: Pic_Swap: made to fail on call 3."),
              std::string::npos)
        << ending.err;
    EXPECT_NE(ending.out.find("Batches: 3 before, 2 after"), std::string::npos) << ending.out;
    ExpectComparable(3, 2);

    const Ending nowhere = Run({"a=", "b=DISPLAY=:4999"}, {"--batches", "3", "--runs", "2"});
    EXPECT_EQ(nowhere.exitCode, 1);
    EXPECT_NE(nowhere.err.find("set-up b cannot make a batch: Pic_Swap: "), std::string::npos) << nowhere.err;
    EXPECT_TRUE(nowhere.out.empty()) << nowhere.out;
}

// Ctrl+C lets the batch under way end and makes no more; a second stops
// that batch too and leaves it out. Either way the folders hold complete
// batches only, and the program ends by the signal after the comparison.
TEST_F(SetUps, CtrlCKeepsTheFoldersComparable)
{
    for (int signals : {1, 2}) {
        SCOPED_TRACE(std::to_string(signals) + " Ctrl+C");
        fs::remove_all(Records());
        testing_support::Program program(Command({"a=", "b="}, {"--batches", "40", "--runs", "3"}));
        // Two batches a side made and the next under way: not the one that
        // wrote the second record and has yet to end.
        std::optional<std::string> whenTwo;
        for (std::string underWay;; std::this_thread::sleep_for(10ms)) {
            ASSERT_TRUE(program.Running()) << program.Err();
            underWay = BatchesUnderWay(program.Pid());
            if (RecordsOf("a").size() < 2) continue;
            if (!whenTwo) whenTwo = underWay;
            if (!underWay.empty() && underWay != *whenTwo) break;
        }
        for (int i = 0; i < signals; ++i) {
            program.Signal(SIGINT);
            std::this_thread::sleep_for(50ms);  // one still pending would take the next in
        }
        const Ending ending = program.Wait();
        EXPECT_EQ(ending.signal, SIGINT) << ending.err;
        EXPECT_NE(ending.out.find("Batches:"), std::string::npos) << ending.out;
        if (signals == 2) {
            EXPECT_NE(ending.err.find("was stopped and left out"), std::string::npos) << ending.err;
        }
        const std::size_t a = RecordsOf("a").size(), b = RecordsOf("b").size();
        EXPECT_GE(std::min(a, b), 2u);
        EXPECT_LE(std::max(a, b) - std::min(a, b), 1u);
        ExpectComparable(a, b);
    }
}

// Sized by measurement within the time allowed: the plan is said before
// the rest are made, every batch after the first ones has the runs it
// chose, and none ends after the time allowed.
TEST_F(SetUps, TheFirstBatchesSizeTheRestWithinTheTimeAllowed)
{
    // Room for the first batches of a sanitized build too.
    const auto start = std::chrono::steady_clock::now();
    const Ending ending = Run({"a=", "b="}, {"--time-limit", "20"});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(ending.exitCode, 0) << ending.err;
    std::smatch plan;
    ASSERT_TRUE(std::regex_search(ending.err, plan, std::regex("(to tell apart 10 % here: about|in the [0-9]+ s "
                                                               "allowed:) [0-9]+ batches a side of ([0-9]+) runs")))
        << ending.err;
    EXPECT_LT(took, 20s + 3s);  // the comparison at the end, and starting
    const std::vector<std::string> records = RecordsOf("a");
    ASSERT_GE(records.size(), 5u);
    for (std::size_t i = 5; i < records.size(); ++i) {
        SCOPED_TRACE(records[i]);
        const auto record = nlohmann::json::parse(testing_support::ReadFile(Records() / "a" / records[i]));
        EXPECT_EQ(record["modes"][0]["ms"].size(), std::stoul(plan[2]));
    }
}

}  // namespace
