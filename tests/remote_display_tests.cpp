// The same window reached over TCP, as a network display is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Unit1.h"

namespace {

using vcl::Application;

TEST(NetworkDisplay, DoubleBufferingRequestsAreIgnoredWhileSingleBufferingIsAsked)
{
    // ":99" becomes "127.0.0.1:99": the same server, through a TCP socket.
    std::string local = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ASSERT_EQ(local.rfind(':', 0), 0u) << "expects a local display such as :99, got " << local;
    setenv("DISPLAY", ("127.0.0.1" + local).c_str(), 1);
    Application->Initialize();
    ASSERT_TRUE(Application->IsRemoteSession());
    Application->CreateForm(Form1);
    Form1->Show();
    Application->ProcessMessages();

    ASSERT_TRUE(Application->SingleBufferingInRemoteSessions);
    for (int click = 0; click < 3; ++click) {
        Form1->CheckBox1Click(nullptr);
        EXPECT_FALSE(Form1->DoubleBuffered());
    }
    Application->SingleBufferingInRemoteSessions = false;
    Form1->CheckBox1Click(nullptr);
    EXPECT_TRUE(Form1->DoubleBuffered());
}

}  // namespace
