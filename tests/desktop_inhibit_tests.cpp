// A batch asks the desktop not to go idle (org.freedesktop.ScreenSaver on
// the session bus) and lets go when it ends, however it ends. The service is
// the test's own, on a bus of its own (dbus-run-session).
#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"
#include "vcl/screen_saver.h"

namespace {

using namespace std::chrono_literals;

// What the desktop was asked, as it saw it.
class FakeScreenSaver {
public:
    FakeScreenSaver()
    {
        if (sd_bus_open_user(&bus_) < 0) throw std::runtime_error("no session bus: run inside dbus-run-session");
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                 kMethods, this);
        if (sd_bus_request_name(bus_, "org.freedesktop.ScreenSaver", 0) < 0)
            throw std::runtime_error("org.freedesktop.ScreenSaver is taken");
        thread_ = std::thread([this] {
            while (!stop_)
                if (sd_bus_process(bus_, nullptr) == 0) sd_bus_wait(bus_, 50'000);
        });
    }
    ~FakeScreenSaver()
    {
        stop_ = true;
        thread_.join();
        sd_bus_flush_close_unref(bus_);
    }

    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t Held() const
    {
        std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    static int Inhibit(sd_bus_message* call, void* data, sd_bus_error*)
    {
        auto& self = *static_cast<FakeScreenSaver*>(data);
        const char *application = nullptr, *reason = nullptr;
        sd_bus_message_read(call, "ss", &application, &reason);
        std::uint32_t cookie = 0;
        {
            std::lock_guard lock(self.mutex_);
            cookie = self.next_ += 7;
            self.held_.insert(cookie);
            self.calls_.push_back("Inhibit " + std::string(application));
        }
        // A busy desktop answers late: a stop that comes while the batch waits
        // for the answer must not leave the inhibition behind.
        std::this_thread::sleep_for(150ms);
        return sd_bus_reply_method_return(call, "u", cookie);
    }
    static int UnInhibit(sd_bus_message* call, void* data, sd_bus_error*)
    {
        auto& self = *static_cast<FakeScreenSaver*>(data);
        std::uint32_t cookie = 0;
        sd_bus_message_read(call, "u", &cookie);
        std::lock_guard lock(self.mutex_);
        self.calls_.push_back(self.held_.erase(cookie) ? "UnInhibit" : "UnInhibit of no inhibition");
        return sd_bus_reply_method_return(call, "");
    }
    static constexpr sd_bus_vtable kMethods[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ss", "u", &Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("UnInhibit", "u", "", &UnInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::set<std::uint32_t> held_;
    std::uint32_t next_ = 40;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(DesktopInhibit, AHoldInhibitsWhileItLivesAndReleasesWhenItsHolderEndsByAnError)
{
    FakeScreenSaver desktop;
    try {
        vcl::TScreenSaverHold hold;
        EXPECT_EQ(desktop.Held(), 1u);
        throw std::runtime_error("the batch failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(desktop.Calls(), (std::vector<std::string>{"Inhibit Pic_Swap", "UnInhibit"}));
    EXPECT_EQ(desktop.Held(), 0u);
}

// A batch of the real executable, completed or stopped with Ctrl+C once the
// desktop holds its inhibition.
class BatchInhibit : public ::testing::TestWithParam<bool> {};

TEST_P(BatchInhibit, IsHeldDuringTheBatchAndReleasedAtItsEnd)
{
    const bool stopped = GetParam();
    FakeScreenSaver desktop;
    testing_support::Program batch({PICSWAP_EXE, "--images", PICSWAP_SAMPLES, "--runs", stopped ? "200" : "2",
                                    "--count", "2"});
    bool heldWhileRunning = false;
    while (batch.Running()) {
        if (desktop.Held() == 1 && !heldWhileRunning) {
            heldWhileRunning = true;
            if (stopped) batch.Signal(SIGINT);
        }
        std::this_thread::sleep_for(5ms);
    }
    const testing_support::Ending ending = batch.Wait();
    EXPECT_TRUE(heldWhileRunning);
    // A stopped batch ends by the signal, once its runs are kept.
    EXPECT_EQ(ending.signal, stopped ? SIGINT : 0) << ending.err;
    EXPECT_EQ(ending.exitCode, stopped ? -1 : 0) << ending.err;
    EXPECT_EQ(desktop.Calls(), (std::vector<std::string>{"Inhibit Pic_Swap", "UnInhibit"}));
    EXPECT_EQ(desktop.Held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, BatchInhibit, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "stopped" : "completed"; });

}  // namespace
