// Traps for X errors, one set inside another: each sees its own requests'
// errors, and the outer one goes on trapping once the inner one is gone.
#include <gtest/gtest.h>

#include "vcl/internal.h"
#include <FL/x.H>  // after our headers: Xlib's macros (Button1...) would clash with names there

namespace {

// A request the server refuses: freeing a pixmap that was freed already.
void FreeAGonePixmap()
{
    Pixmap pixmap = XCreatePixmap(fl_display, RootWindow(fl_display, fl_screen), 1, 1, 1);
    XFreePixmap(fl_display, pixmap);
    XFreePixmap(fl_display, pixmap);
}

TEST(XErrorTrap, AnInnerTrapLeavesTheOuterOnesErrorToIt)
{
    vcl::OpenDisplay();
    vcl::XErrorTrap outer;
    FreeAGonePixmap();
    {
        vcl::XErrorTrap inner;
        EXPECT_EQ(inner.Check(), "");
    }
    EXPECT_NE(outer.Check().find("BadPixmap"), std::string::npos);
}

TEST(XErrorTrap, TheOuterTrapCatchesErrorsAfterAnInnerOneIsGone)
{
    vcl::OpenDisplay();
    vcl::XErrorTrap outer;
    {
        vcl::XErrorTrap inner;
        FreeAGonePixmap();
        EXPECT_NE(inner.Check().find("BadPixmap"), std::string::npos);
    }
    EXPECT_EQ(outer.Check(), "") << "the inner trap's error is the inner trap's";
    FreeAGonePixmap();
    EXPECT_NE(outer.Check().find("BadPixmap"), std::string::npos);
}

}  // namespace
