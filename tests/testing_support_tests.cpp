// The way tests start programs: what they print, how they end, their
// environment, and the deadline that ends a program that hangs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/files.h"
#include "support/program.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Ending;
using testing_support::RunProgram;

TEST(Program, KeepsWhatItPrintedAndHowItEnded)
{
    struct Case {
        // In the last case the shell sends SIGTERM to itself ($$), so there is a signal and no
        // exit status.
        const char* script;
        int exitCode, signal;
        const char *out, *err;
    } cases[] = {
        {"echo out; echo err >&2; exit 3", 3, 0, "out\n", "err\n"},
        {"printf 'no newline'", 0, 0, "no newline", ""},
        {"echo before >&2; kill -TERM $$", -1, SIGTERM, "", "before\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        // Both streams are captured by default, each into its own file, so the two texts never
        // mix.
        Ending ending = RunProgram({"sh", "-c", c.script});
        EXPECT_EQ(ending.exitCode, c.exitCode);
        EXPECT_EQ(ending.signal, c.signal);
        EXPECT_EQ(ending.out, c.out);
        EXPECT_EQ(ending.err, c.err);
    }
}

TEST(Program, ChangesOnlyTheNamedPartsOfTheEnvironment)
{
    setenv("PICSWAP_KEPT", "kept", 1);
    setenv("PICSWAP_REMOVED", "there", 1);
    setenv("PICSWAP_REPLACED", "old", 1);
    // ${NAME-unset} prints "unset" only for a variable that does not exist, not for an empty one,
    // so this tells removal from emptying.
    Ending ending = RunProgram({"sh", "-c", "echo $PICSWAP_KEPT,${PICSWAP_REMOVED-unset},$PICSWAP_REPLACED,$PICSWAP_ADDED"},
                               {.environment = {"PICSWAP_REMOVED", "PICSWAP_REPLACED=new", "PICSWAP_ADDED=added"}});
    EXPECT_EQ(ending.out, "kept,unset,new,added\n");
}

// Whether the process has ended (a zombie its parent has not reaped has).
bool Ended(const std::string& pid)
{
    // A process that is gone has no status file, and ReadFile then gives an empty string.
    std::string status = testing_support::ReadFile("/proc/" + pid + "/status");
    return status.empty() || status.find("\nState:\tZ") != std::string::npos;
}

TEST(Program, PastItsDeadlineItsWholeGroupIsKilledAndTheWaitSaysSo)
{
    testing_support::ScratchFolder folder;
    // $! is the pid of the background sleep, left in a file for the check below. The second sleep
    // keeps the shell itself running past the deadline.
    const std::string script = "echo started >&2; sleep 60 & echo $! >" + (folder / "pid").string() + "; sleep 60";
    testing_support::Program program({"sh", "-c", script});
    try {
        program.Wait(300ms);
        ADD_FAILURE() << "the wait ended without the program";
    } catch (const std::runtime_error& error) {
        // 300 ms divided by 1000.0 prints as 0.3.
        EXPECT_EQ(std::string(error.what()), "sh -c " + script +
                                                 " did not end within 0.3 s; its process group was killed. Its "
                                                 "standard error:\nstarted\n");
    }
    EXPECT_FALSE(program.Running());
    std::string background = testing_support::ReadFile(folder / "pid");
    ASSERT_FALSE(background.empty());
    // Drops the newline echo wrote. Left in, it would make a /proc path that does not exist, and
    // Ended would be true at once.
    background.pop_back();
    // The background sleep is the shell's child, so Kill does not reap it; it gets up to 100 times
    // 10 ms to be seen as ended.
    for (int wait = 0; wait < 100 && !Ended(background); ++wait) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(Ended(background)) << "the sleep in the background too";
}

TEST(Program, WaitingAWhileLeavesItRunning)
{
    // The destructor ends this sleep with SIGTERM, so the test does not last the minute.
    testing_support::Program program({"sleep", "60"});
    EXPECT_EQ(program.WaitFor(50ms), std::nullopt);
    EXPECT_TRUE(program.Running());
}

TEST(ScratchFolder, GoesWithEverythingInItEvenWhatCannotBeRead)
{
    std::filesystem::path path;
    {
        testing_support::ScratchFolder folder;
        path = folder.Path();
        const std::uint8_t bytes[] = {1, 2, 255};
        auto file = folder.Write("bytes", bytes);
        // The length is given so that the comparison covers exactly three bytes; 255 has to come
        // back unchanged.
        EXPECT_EQ(testing_support::ReadFile(file), std::string("\x01\x02\xff", 3));
        std::filesystem::create_directory(folder / "locked");
        std::filesystem::permissions(folder / "locked", std::filesystem::perms::none);
        // Listing names does not open "locked", so its missing rights do not matter here.
        EXPECT_EQ(folder.Files(), (std::vector<std::string>{"bytes", "locked"}));
    }
    // The inner block has closed, so the folder's destructor has run.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
