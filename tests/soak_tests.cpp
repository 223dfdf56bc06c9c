// 200 cycles of load-and-run of the main window in one process: once the
// first cycle has warmed up, neither the process's resident memory nor the X
// server's resources for it may grow.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "Unit1.h"
#include "x_support.h"

// After Unit1.h: Xlib's macros (Button1, ...) would clash with its members.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace {

using vcl::Application;

constexpr int kCycles = 200;
constexpr long kRssSlackBytes = 1 << 20;

// Free memory that malloc keeps for reuse is handed back first, so that the
// figure is what the process holds, not how warm its allocator happens to be.
long ResidentBytes()
{
    malloc_trim(0);
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// What the X server holds for the client that owns `window`: counts by
// resource type, and the bytes of its pixmaps.
struct ServerResources {
    std::map<std::string, int> counts;
    unsigned long pixmapBytes = 0;
    int Count(const std::string& type) const
    {
        auto found = counts.find(type);
        return found == counts.end() ? 0 : found->second;
    }
};

ServerResources ResourcesOfClient(xtest::Window window)
{
    Display* display = xtest::Connection();
    ServerResources resources;
    int types = 0;
    XResType* list = nullptr;
    if (!XResQueryClientResources(display, window, &types, &list)) throw std::runtime_error("XRes query failed");
    for (int i = 0; i < types; ++i) {
        char* name = XGetAtomName(display, list[i].resource_type);
        resources.counts[name ? name : "?"] = static_cast<int>(list[i].count);
        if (name) XFree(name);
    }
    if (list) XFree(list);
    XResQueryClientPixmapBytes(display, window, &resources.pixmapBytes);
    return resources;
}

std::string Describe(const ServerResources& resources)
{
    std::string text = std::to_string(resources.pixmapBytes) + " pixmap bytes;";
    for (const auto& [type, count] : resources.counts) text += " " + type + " " + std::to_string(count);
    return text;
}

void Settle()
{
    for (int i = 0; i < 5; ++i) {
        xtest::Sync();
        Application->ProcessMessages();
    }
}

void LoadAndRun()
{
    Form1->Button1Click(nullptr);
    Form1->Edit1->SetText("10");
    Form1->Button2Click(nullptr);
    Application->ProcessMessages();
}

TEST(Soak, TwoHundredLoadsAndRunsLeaveMemoryAndServerResourcesFlat)
{
    int extension = 0, error = 0;
    ASSERT_TRUE(XResQueryExtension(xtest::Connection(), &extension, &error)) << "the X server has no XRes";
    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Form1->Show();
    Settle();
    xtest::Window form = *xtest::FindWindow("Form1");
    ImageDir = std::string(PICSWAP_SAMPLES) + "/";

    LoadAndRun();
    Settle();
    ASSERT_FALSE(Jpg1->Empty() || Jpg2->Empty() || Jpg3->Empty());
    long rssAfterFirst = ResidentBytes();
    ServerResources afterFirst = ResourcesOfClient(form);

    for (int cycle = 2; cycle <= kCycles; ++cycle) LoadAndRun();
    Settle();
    long rssAfterLast = ResidentBytes();
    ServerResources afterLast = ResourcesOfClient(form);

    std::printf("resident after cycle 1: %ld KiB, after cycle %d: %ld KiB (%+ld KiB)\n", rssAfterFirst >> 10,
                kCycles, rssAfterLast >> 10, (rssAfterLast - rssAfterFirst) >> 10);
    std::printf("X resources after cycle 1: %s\n", Describe(afterFirst).c_str());
    std::printf("X resources after cycle %d: %s\n", kCycles, Describe(afterLast).c_str());
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer holds freed memory back on purpose; LeakSanitizer judges there
    EXPECT_LE(rssAfterLast - rssAfterFirst, kRssSlackBytes);
#endif
    for (const char* type : {"PIXMAP", "GC", "WINDOW"})
        EXPECT_LE(afterLast.Count(type), afterFirst.Count(type)) << type;
    EXPECT_LE(afterLast.pixmapBytes, afterFirst.pixmapBytes);

    Form1->Close();
    Application->ProcessMessages();
}

}  // namespace
