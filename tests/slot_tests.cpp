// A picture slot across loads that fail: which message, and what the slot
// holds afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "decode_test_pictures.h"
#include "rtl/sysutils.h"
#include "vcl/wicimage.h"

namespace fs = std::filesystem;
using namespace decode_test;

namespace {

// Runs vcl::TWICImage slots against files written to a scratch folder, checking both the error
// text and the state a slot is left in. The fixture makes the folder before a test and deletes it
// afterwards, and Write puts encoded bytes there for a slot to load. The table-driven test loads a
// good picture first, then a bad file into the same slot, so that "kept" and "emptied" can be told
// apart. The other tests cover assigning a bitmap source to a slot and the factory that living
// slots share.
class SlotTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder_ = fs::temp_directory_path() / ("picswap-slot-" + std::to_string(getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Public because the table's lambdas call it through a SlotTest&, which protected access would
    // refuse even inside a test derived from the fixture.
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        fs::path path = folder_ / name;
        // The temporary stream closes at the end of this statement, so the bytes are in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }

protected:
    fs::path folder_;
};

std::string MakeFifo(const std::string& path)
{
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return path;
}

// kKept expects the good picture's width and height still there; kEmpty expects Empty() and a null
// handle.
enum class After { kKept, kEmpty };

struct FailingLoad {
    const char* what;
    std::function<std::string(SlotTest&, const std::string& folder)> makeFile;  // returns the path to load
    std::string message;  // "$PATH" stands for the path
    After after;
};

TEST_F(SlotTest, FailedLoadsReportAndKeepOrEmptyTheSlot)
{
    // The [&] lambdas below refer to this picture, so it has to outlive the table.
    TestPicture gradient = GradientPicture();
    // 60000 x 60000 is 3,600,000,000 pixels, far above the limit of 268,435,456. Only the JPEG cut
    // inside its scan is expected to cost the slot its old picture.
    std::vector<FailingLoad> cases = {
        {"missing file", [](SlotTest&, const std::string& f) { return f + "/none.jpg"; },
         "Cannot open file \"$PATH\". No such file or directory", After::kKept},
        {"missing folder", [](SlotTest&, const std::string& f) { return f + "/Images/1920_1280_1.jpg"; },
         "Cannot open file \"$PATH\". No such file or directory", After::kKept},
        {"a folder", [](SlotTest&, const std::string& f) { return f; }, "Cannot open file \"$PATH\". Is a directory",
         After::kKept},
        // Refused at once, neither waiting for a writer nor reading without end.
        {"FIFO", [](SlotTest&, const std::string& f) { return MakeFifo(f + "/fifo.jpg"); },
         "Cannot open file \"$PATH\". Is a named pipe", After::kKept},
        {"link to /dev/zero",
         [](SlotTest&, const std::string& f) {
             // The expected message carries the link's own path but the kind of file it leads to.
             fs::create_symlink("/dev/zero", f + "/zero.jpg");
             return f + "/zero.jpg";
         },
         "Cannot open file \"$PATH\". Is a character device", After::kKept},
        {"empty file", [](SlotTest& t, const std::string&) { return t.Write("empty.jpg", {}); },
         "Invalid stream format", After::kKept},
        {"text", [](SlotTest& t, const std::string&) { return t.Write("text.jpg", Bytes{'h', 'e', 'l', 'l', 'o'}); },
         "Invalid stream format", After::kKept},
        {"GIF without frames",
         [](SlotTest& t, const std::string&) { return t.Write("noframes.jpg", EncodeGif(4, 4, {{}, {}}, {})); },
         "Invalid image frame index 0: there are 0 frames (0--1)", After::kKept},
        {"60000 x 60000 JPEG",
         [&](SlotTest& t, const std::string&) { return t.Write("huge.jpg", WithJpegSize(EncodeJpeg(gradient), 60000, 60000)); },
         "Picture size 60000 x 60000 is not supported (at most 268435456 pixels)", After::kKept},
        {"JPEG cut inside its scan",
         [&](SlotTest& t, const std::string&) { return t.Write("cut.jpg", CutInsideScan(EncodeJpeg(gradient))); },
         "Invalid stream format", After::kEmpty},
    };
    // PNG bytes under a .jpg name: the load has to succeed whatever the extension says.
    std::string good = Write("good.jpg", EncodePng(gradient));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new slot for each case, so one that was emptied can't affect the next.
        vcl::TWICImage slot;
        slot.LoadFromFile(good);
        ASSERT_EQ(slot.Width(), gradient.width);
        std::string path = c.makeFile(*this, folder_.string());
        try {
            slot.LoadFromFile(path);
            // Records the failure without throwing, so the checks of the slot's state below still
            // run.
            ADD_FAILURE() << "loaded";
        } catch (const rtl::Exception& e) {
            std::string expected = c.message;
            // 5 is the length of "$PATH"; messages without it are compared as they stand.
            if (auto at = expected.find("$PATH"); at != std::string::npos) expected.replace(at, 5, path);
            EXPECT_EQ(e.Message(), expected);
        }
        if (c.after == After::kKept) {
            EXPECT_EQ(slot.Width(), gradient.width);
            EXPECT_EQ(slot.Height(), gradient.height);
        } else {
            EXPECT_TRUE(slot.Empty());
            EXPECT_EQ(slot.Handle(), nullptr);
        }
    }
}

TEST_F(SlotTest, HandleAssignmentMakesANewBitmapAtOnce)
{
    vcl::TWICImage slot;
    slot.LoadFromFile(Write("a.jpg", EncodeBmp(GradientPicture(), BmpLayout::kBgr24BottomUp)));
    auto original = slot.Handle();
    auto scaler = vcl::TWICImage::ImagingFactory()->CreateBitmapScaler();
    EXPECT_TRUE(scaler->Initialize(original, 100, 7, imaging::WICBitmapInterpolationModeFant));
    slot.SetHandle(scaler);
    EXPECT_EQ(slot.Width(), 100);
    EXPECT_EQ(slot.Height(), 7);
    EXPECT_NE(slot.Handle(), original);
    // The slot must hold a bitmap of its own, not the scaler it was given; the cast gives both
    // pointers one type to compare.
    EXPECT_NE(slot.Handle().get(), static_cast<imaging::IWICBitmapSource*>(scaler.get()));

    // A scaler whose Initialize was refused has no source to draw from, so the assignment itself
    // must throw.
    auto unready = vcl::TWICImage::ImagingFactory()->CreateBitmapScaler();
    EXPECT_FALSE(unready->Initialize(nullptr, 10, 10, imaging::WICBitmapInterpolationModeFant));
    EXPECT_THROW(slot.SetHandle(unready), rtl::EInvalidGraphic);
    EXPECT_EQ(slot.Width(), 100) << "a failed assignment leaves the picture";
    EXPECT_FALSE(unready->Initialize(original, 0, 10, imaging::WICBitmapInterpolationModeFant));
}

TEST(SharedFactory, MadeByTheFirstSlotAndGoneWithTheLast)
{
    // Holds only while no other slot is alive in the process; a static one anywhere in the test
    // program would break it.
    EXPECT_EQ(vcl::TWICImage::ImagingFactory(), nullptr);
    {
        // On the heap so that it can be destroyed before the second slot; as locals they would go
        // in the reverse order.
        auto first = std::make_unique<vcl::TWICImage>();
        auto factory = vcl::TWICImage::ImagingFactory();
        ASSERT_NE(factory, nullptr);
        vcl::TWICImage second;
        EXPECT_EQ(vcl::TWICImage::ImagingFactory(), factory);
        first.reset();
        EXPECT_EQ(vcl::TWICImage::ImagingFactory(), factory);
    }
    EXPECT_EQ(vcl::TWICImage::ImagingFactory(), nullptr);
}

}  // namespace
