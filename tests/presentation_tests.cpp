// Runs on the present path against a server whose screen refreshes 30 times
// a second: with vsync each draw waits for a refresh of its own, so the run
// spans one refresh per draw and cannot end sooner than the refreshes take;
// without vsync nothing holds the draws back. PICSWAP_REFRESH_RATE sets
// another rate: at 600 refreshes a second (Xvfb's most) they come faster than the draws,
// which must still never be skipped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Unit1.h"
#include "x_support.h"

namespace {

using vcl::Application;

int RefreshRateToTest()
{
    const char* rate = std::getenv("PICSWAP_REFRESH_RATE");
    return rate ? std::stoi(rate) : 30;
}

const int kRefreshRate = RefreshRateToTest();
constexpr int kCount = 10;  // each run draws the three pictures this often
constexpr int kDraws = 3 * kCount;

struct RunFigures {
    std::int64_t milliseconds = 0;
    vcl::TPresentationRecord presentations;
};

class Presentations : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        display_ = std::make_unique<xtest::PrivateDisplay>(xtest::WindowManager{}, xtest::Size{1920, 1080},
                                                           xtest::ServerReset::Never,
                                                           xtest::ServerSetup{.refreshRate = kRefreshRate});
        Application->Initialize();
        Application->CreateForm(Form1);
        Form1->Show();
        Application->ProcessMessages();
        ImageDir = PICSWAP_SAMPLES "/";
        Form1->Button1Click(nullptr);
    }

    static void TearDownTestSuite()
    {
        Application->Terminate();
        Application->Run();
        display_.reset();
    }

    void TearDown() override
    {
        Application->DrawPath = vcl::TDrawPath::Copy;
        Application->PresentVsync = true;
    }

    static RunFigures Run(vcl::TDrawPath path, bool vsync)
    {
        Application->DrawPath = path;
        Application->PresentVsync = vsync;
        Form1->Edit1->SetText(std::to_string(kCount));
        Form1->Button2Click(nullptr);
        // The log's last line is the run's milliseconds.
        std::string log = Form1->Memo1->Lines.Text();
        if (log.ends_with('\n')) log.pop_back();
        RunFigures figures{std::stoll(log.substr(log.rfind('\n') + 1)), Form1->Canvas()->LastRunPresentations()};
        Application->ProcessMessages();
        std::cout << "[ figures  ] " << figures.milliseconds << " ms, " << figures.presentations.Completed
                  << " presentations completed, " << figures.presentations.Skipped << " skipped, "
                  << figures.presentations.RefreshesElapsed << " refreshes\n";
        return figures;
    }

private:
    static inline std::unique_ptr<xtest::PrivateDisplay> display_;
};

TEST_F(Presentations, WithVsyncEachDrawTakesARefreshOfItsOwn)
{
    RunFigures run = Run(vcl::TDrawPath::Present, true);
    EXPECT_EQ(run.presentations.Completed, kDraws);
    EXPECT_EQ(run.presentations.Skipped, 0);
    EXPECT_EQ(run.presentations.Copies + run.presentations.Flips, kDraws);
    // A refresh of its own for each, or more where one came late: shown late, never skipped.
    EXPECT_GE(run.presentations.RefreshesElapsed, std::uint64_t{kDraws});
    // The first draw is shown at the first refresh after the clock starts,
    // each later one a refresh after the one before: the run lasts at least
    // kDraws - 1 refresh intervals, less 1 ms for the clock's whole
    // milliseconds. No machine, however fast, can beat that.
    EXPECT_GE(run.milliseconds, (kDraws - 1) * 1000 / kRefreshRate - 1);
}

TEST_F(Presentations, WithoutVsyncDrawsAreNotHeldToTheRefresh)
{
    RunFigures run = Run(vcl::TDrawPath::Present, false);
    EXPECT_EQ(run.presentations.Completed + run.presentations.Skipped, kDraws);
    EXPECT_GE(run.presentations.Completed, 1);
    EXPECT_LT(run.presentations.RefreshesElapsed, std::uint64_t{kDraws}) << "held to one refresh a draw";
}

// The record is the last run's: a run on another path presents nothing.
TEST_F(Presentations, OtherPathsRecordNoPresentations)
{
    Run(vcl::TDrawPath::Present, false);
    for (auto path : {vcl::TDrawPath::Copy, vcl::TDrawPath::Put, vcl::TDrawPath::SharedMemory}) {
        RunFigures run = Run(path, true);
        EXPECT_EQ(run.presentations.Completed, 0);
        EXPECT_EQ(run.presentations.Skipped, 0);
        EXPECT_EQ(run.presentations.RefreshesElapsed, 0u);
    }
}

// Every presentation of a run is timed on the extension's clock: shown
// after its hand-over and, with vsync, each at a later refresh than the one before.
TEST_F(Presentations, EachPresentationHasItsHandOverShowingAndRefresh)
{
    for (bool vsync : {true, false}) {
        SCOPED_TRACE(vsync ? "vsync" : "async");
        RunFigures run = Run(vcl::TDrawPath::Present, vsync);
        const auto& times = run.presentations.Times;
        ASSERT_EQ(times.size(), std::size_t{kDraws});
        int skipped = 0;
        for (std::size_t i = 0; i < times.size(); ++i) {
            skipped += times[i].Outcome == vcl::TPresentationTime::TOutcome::Skipped;
            EXPECT_GE(times[i].ShownUs, times[i].HandedOverUs) << i;
            if (vsync && i > 0) {
                EXPECT_GT(times[i].Msc, times[i - 1].Msc) << i;
            }
        }
        EXPECT_EQ(skipped, run.presentations.Skipped);
    }
}

}  // namespace
