// Idle held off while a batch shows its pictures on a native Wayland window,
// inside a headless sway (tools/with-sway.sh): swayidle, told to act after 3
// idle seconds, stays quiet for the whole batch, and acts once it is over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/files.h"
#include "support/program.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Program;

namespace {

// sway's command socket: sway-ipc.<uid>.<pid>.sock in the session's runtime folder.
fs::path SwaySocket()
{
    for (const auto& entry : fs::directory_iterator(std::getenv("XDG_RUNTIME_DIR")))
        if (entry.path().filename().string().starts_with("sway-ipc.")) return entry.path();
    return {};
}

bool NativeWindowShown(const fs::path& socket)
{
    auto ending = testing_support::RunProgram({"swaymsg", "-s", socket.string(), "-t", "get_tree"});
    return ending.exitCode == 0 && ending.out.find("\"io.github.picswap.Pic_Swap\"") != std::string::npos;
}

TEST(SwayIdle, DoesNotActWhileANativeBatchRunsAndActsOnceItIsOver)
{
    ASSERT_NE(std::getenv("WAYLAND_DISPLAY"), nullptr) << "run inside tools/with-sway.sh";
    const fs::path socket = SwaySocket();
    ASSERT_FALSE(socket.empty()) << "no sway command socket in XDG_RUNTIME_DIR";
    const testing_support::ScratchFolder scratch;
    const fs::path idled = scratch / "idled";
    // 480 pictures, one a refresh at most: 8 seconds or more at 60 Hz.
    Program batch({PICSWAP_EXE, "--images", PICSWAP_SAMPLES, "--runs", "4", "--count", "40", "--path", "wayland",
                   "--vsync", "on"});
    while (batch.Running() && !NativeWindowShown(socket)) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(batch.Running()) << batch.Err();
    // From here on the window holds idle off: 3 idle seconds never pass while it is shown.
    const auto watched = std::chrono::steady_clock::now();
    Program idle({"swayidle", "-w", "timeout", "3", "touch '" + idled.string() + "'"});
    const auto ending = batch.Wait();
    const auto batchTime = std::chrono::steady_clock::now() - watched;
    ASSERT_EQ(ending.exitCode, 0) << ending.err;
    ASSERT_GT(batchTime, 4s) << "the batch ended too soon to tell";
    EXPECT_FALSE(fs::exists(idled)) << "swayidle acted while the batch ran";
    // The window gone, idle comes: swayidle itself works here.
    for (int wait = 0; wait < 200 && !fs::exists(idled); ++wait) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(idled)) << "swayidle never acted, even after the batch";
}

}  // namespace
