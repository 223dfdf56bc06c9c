// Loads one file into a picture slot, as the load button does, and prints
// the outcome: "loaded <width> x <height>" or the error's message. For
// measuring what a load costs the whole process (tests/peak_rss_test.sh).
#include <cstdio>

#include "rtl/sysutils.h"
#include "vcl/wicimage.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <picture file>\n", argv[0]);
        return 2;
    }
    vcl::TWICImage slot;
    try {
        slot.LoadFromFile(argv[1]);
        std::printf("loaded %d x %d\n", slot.Width(), slot.Height());
    } catch (const rtl::Exception& error) {
        std::printf("%s\n", error.what());
    }
    return 0;
}
