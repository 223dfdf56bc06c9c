// What a run puts on the window, read back whole from the X server and
// compared pixel by pixel with the pictures in the slots: at awkward window
// widths, in both buffering modes, after a resize and after new pictures,
// during the run and once it has ended, by every draw path. Each process
// runs against an X server of its own, whose kind (--server=) and the path
// decide how the pixels reach it, and every row checks that its pictures
// took that way.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "Unit1.h"
#include "decode_test_pictures.h"
#include "fant_reference.h"
#include "rtl/sysutils.h"
#include "rtl/ticks.h"
#include "vcl/gl.h"
#include "x_support.h"

namespace {

using vcl::Application;

// ---- the server this process draws on ----

struct ServerKind {
    const char* name;  // as --server= names it
    xtest::ServerSetup setup;
    const char* upload;               // the way every picture must reach its server-side copy
    const char* put;                  // the way the put path sends it
    const char* noSharedMemory;       // why the shared-memory path cannot be used; null: it can
    const char* windowManager = "";  // its frame makes the pictures larger than the client area
};

const ServerKind kServers[] = {
    {"shm", {}, "shared memory", "plain", nullptr},
    {"no-shm", {.sharedMemory = false}, "plain", "plain", "the X server has no MIT-SHM extension"},
    {"tcp",
     {.overTcp = true},
     "plain",
     "plain",
     "the display is reached over the network, where the server cannot see this program's memory"},
    {"depth16", {.depth = 16}, "converted", "converted", nullptr},
    {"openbox", {}, "shared memory", "plain", nullptr, "openbox"},
    {"refresh30", {.refreshRate = 30}, "shared memory", "plain", nullptr},  // presentations wait longer for a refresh
};
const ServerKind* server = &kServers[0];

constexpr xtest::Size kScreen{1920, 1080};
constexpr int kDefaultWidth = 1178, kDefaultHeight = 657;

// ---- pictures whose every pixel shows where it came from ----

using decode_test::Rgba;
using decode_test::TestPicture;

enum class Content { IndexRowByRow, XAndYApart, PhotoLike };

Rgba PixelOf(Content content, int x, int y, int width)
{
    auto byte = [](long value) { return static_cast<std::uint8_t>(value & 0xff); };
    switch (content) {
    case Content::IndexRowByRow: {
        long index = static_cast<long>(y) * width + x;
        return {byte(index), byte(index >> 8), byte(index >> 16)};
    }
    case Content::XAndYApart: return {byte(x), byte(y), byte((x >> 8) << 4 | (y >> 8))};
    case Content::PhotoLike: break;
    }
    // Smooth shading, fine texture, hard edges and grain, as in a photo.
    double shade = 90 + 60 * std::sin(x * 0.013) * std::cos(y * 0.017);
    double texture = 25 * std::sin(x * 0.9 + y * 0.4);
    double edge = ((x / 41 + y / 29) % 2) ? 40 : -40;
    unsigned grain = (static_cast<unsigned>(x) * 2654435761u ^ static_cast<unsigned>(y) * 40503u) >> 27;
    auto level = [&](double offset) {
        return static_cast<std::uint8_t>(std::clamp(shade + texture * offset + edge + grain, 0.0, 255.0));
    };
    return {level(1.0), level(-0.5), level(0.2)};
}

TestPicture MakePicture(Content content, int width, int height)
{
    TestPicture picture{width, height, {}};
    picture.pixels.reserve(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.pixels.push_back(PixelOf(content, x, y, width));
    return picture;
}

// The three files the load button reads, as lossless pictures of one size;
// the folder's name with its trailing '/'.
std::string WritePictureFolder(const std::string& name, int width, int height)
{
    auto folder = std::filesystem::temp_directory_path() / ("picswap_drawing_" + std::to_string(getpid())) / name;
    std::filesystem::create_directories(folder);
    const Content contents[] = {Content::IndexRowByRow, Content::PhotoLike, Content::XAndYApart};
    for (int i = 0; i < 3; ++i) {
        auto bytes = decode_test::EncodeBmp(MakePicture(contents[i], width, height),
                                            decode_test::BmpLayout::kBgr24BottomUp);
        std::ofstream(folder / ("1920_1280_" + std::to_string(i + 1) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    return folder.string() + "/";
}

// ---- what the screen should show ----

// A slot's pixels over a region of the window, at the visual's channel
// depths: each level rounded to the nearest the visual has.
std::vector<std::uint32_t> ExpectedLevels(const vcl::TWICImage& slot, xtest::Rect region, xtest::ChannelBits bits)
{
    const imaging::Bitmap& pixels = slot.Handle()->Pixels();
    // Each channel's 256 levels worked out once: a row checks a few million pixels.
    auto levelsOf = [](int bits) {
        std::array<std::uint32_t, 256> table{};
        for (int value = 0; value < 256; ++value)
            table[value] = static_cast<std::uint32_t>(std::lround(value * ((1 << bits) - 1) / 255.0));
        return table;
    };
    const auto red = levelsOf(bits.red), green = levelsOf(bits.green), blue = levelsOf(bits.blue);
    std::vector<std::uint32_t> levels;
    levels.reserve(static_cast<std::size_t>(region.width) * region.height);
    for (int y = region.y; y < region.y + region.height; ++y) {
        const std::uint8_t* row = pixels.Row(y);
        for (int x = region.x; x < region.x + region.width; ++x) {
            const std::uint8_t* bgrx = row + x * 4;
            levels.push_back(xtest::PackLevels(red[bgrx[2]], green[bgrx[1]], blue[bgrx[0]]));
        }
    }
    return levels;
}

// Which pixels of a region belong to the picture: not those of the controls,
// which are child windows in front of it.
class PictureMask {
public:
    PictureMask(xtest::Rect region, const std::vector<xtest::Rect>& controls)
        : region_(region), shown_(static_cast<std::size_t>(region.width) * region.height, true)
    {
        for (const auto& c : controls)
            for (int y = std::max(c.y, region.y); y < std::min(c.y + c.height, region.y + region.height); ++y)
                for (int x = std::max(c.x, region.x); x < std::min(c.x + c.width, region.x + region.width); ++x)
                    shown_[Index(x, y)] = false;
    }
    bool Shown(std::size_t i) const { return shown_[i]; }

private:
    std::size_t Index(int x, int y) const
    {
        return static_cast<std::size_t>(y - region_.y) * region_.width + (x - region_.x);
    }
    xtest::Rect region_;
    std::vector<bool> shown_;
};

struct Mismatch {
    long pixels = 0;
    int firstX = -1, firstY = -1;
    std::uint32_t seen = 0, expected = 0;
};

std::ostream& operator<<(std::ostream& os, const Mismatch& m)
{
    if (m.pixels == 0) return os << "no pixel differs";
    return os << m.pixels << " pixels differ, the first at (" << m.firstX << ", " << m.firstY << "): levels 0x"
              << std::hex << m.seen << " instead of 0x" << m.expected << std::dec;
}

// Whether each channel of two packed pixels lies within `slack` levels.
bool Within(std::uint32_t seen, std::uint32_t expected, int slack)
{
    for (int shift : {0, 10, 20}) {
        const int a = int(seen >> shift & 0x3ff), b = int(expected >> shift & 0x3ff);
        if (std::abs(a - b) > slack) return false;
    }
    return true;
}

Mismatch Compare(const xtest::Screenshot& shot, const std::vector<std::uint32_t>& expected, const PictureMask& mask,
                 int slack = 0)
{
    Mismatch result;
    for (std::size_t i = 0; i < shot.levels.size(); ++i) {
        if (!mask.Shown(i) || Within(shot.levels[i], expected[i], slack)) continue;
        if (result.pixels++ == 0) {
            result.firstX = shot.region.x + static_cast<int>(i % shot.region.width);
            result.firstY = shot.region.y + static_cast<int>(i / shot.region.width);
            result.seen = shot.levels[i];
            result.expected = expected[i];
        }
    }
    return result;
}

// True when each row of the screenshot is that row of one of the candidates.
bool EachRowIsOneOf(const xtest::Screenshot& shot, const std::vector<const std::vector<std::uint32_t>*>& candidates,
                    const PictureMask& mask)
{
    const std::size_t width = static_cast<std::size_t>(shot.region.width);
    for (std::size_t start = 0; start < shot.levels.size(); start += width) {
        auto rowMatches = [&](const std::vector<std::uint32_t>* levels) {
            for (std::size_t i = start; i < start + width; ++i)
                if (mask.Shown(i) && shot.levels[i] != (*levels)[i]) return false;
            return true;
        };
        if (std::none_of(candidates.begin(), candidates.end(), rowMatches)) return false;
    }
    return true;
}

// ---- screenshots taken while a run draws ----

// Reads the window through a connection of its own, on a thread of its
// own, from the moment the run reads the clock before its first draw until
// it reads it after the last. The server carries out each request whole, so
// every screenshot shows the window between two draws.
class MidRunScreenshots {
public:
    static constexpr std::size_t kMaxShots = 6;

    MidRunScreenshots(xtest::Window window, xtest::Rect region) : thread_([this, window, region] {
        Take(window, region);
    })
    {
        current_ = this;
        rtl::SetTickSource(&ReadClock);
    }
    ~MidRunScreenshots()
    {
        rtl::SetTickSource(nullptr);
        current_ = nullptr;
        Signal(drawsEnded_);
        Signal(drawsStarted_);  // a run that never started draws nothing
        if (thread_.joinable()) thread_.join();
    }

    // Screenshots finished before the last draw was done, once the thread has stopped.
    std::vector<xtest::Screenshot> Shots()
    {
        Signal(drawsEnded_);
        Signal(drawsStarted_);
        if (thread_.joinable()) thread_.join();
        return std::move(shots_);
    }

private:
    static std::uint32_t ReadClock()
    {
        if (current_) current_->Signal(current_->drawsStarted_ ? current_->drawsEnded_ : current_->drawsStarted_);
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    void Signal(std::atomic<bool>& flag)
    {
        std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_all();
    }

    // Keeps the last few: a run whose draws wait for the display's refresh
    // shows its first picture only a while after its clock has started.
    void Take(xtest::Window window, xtest::Rect region)
    {
        auto display = xtest::OpenConnection();
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return drawsStarted_.load(); });
        }
        while (!drawsEnded_) {
            auto shot = xtest::ReadWindow(window, region, display.get());
            if (drawsEnded_) break;
            shots_.push_back(std::move(shot));
            if (shots_.size() > kMaxShots) shots_.erase(shots_.begin());
        }
    }

    static inline MidRunScreenshots* current_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> drawsStarted_{false}, drawsEnded_{false};
    std::vector<xtest::Screenshot> shots_;
    std::thread thread_;
};

// ---- the window ----

// Lets the program handle what is waiting and repaint, then waits until the
// server has carried out its drawing.
void Settle()
{
    for (int i = 0; i < 5; ++i) {
        xtest::Sync();
        Application->ProcessMessages();
        Form1->Canvas()->WaitForDrawing();
    }
}

xtest::Window formWindow = 0;

void SetClientSize(int width, int height)
{
    xtest::Run("xdotool windowsize --sync " + std::to_string(formWindow) + " " + std::to_string(width) + " " +
               std::to_string(height));
    Settle();
}

void SetDoubleBuffered(bool on)
{
    if (Form1->DoubleBuffered() != on) Form1->CheckBox1Click(nullptr);
    Settle();
}

// The part of the client area that is on the screen, in the window's coordinates.
xtest::Rect ClientOnScreen()
{
    xtest::Rect window = xtest::Geometry(formWindow);
    int left = std::max(window.x, 0), top = std::max(window.y, 0);
    int right = std::min(window.x + window.width, kScreen.width);
    int bottom = std::min(window.y + window.height, kScreen.height);
    return {left - window.x, top - window.y, right - left, bottom - top};
}

void LoadPictures(const std::string& folder)
{
    ImageDir = folder;
    Form1->Button1Click(nullptr);
}

// ---- the table ----

enum class Before {
    Nothing,
    RunAtTheDefaultSize,  // the kept pixmaps are of another size
    RunWithOtherPictures, // loaded anew, at another size, between the runs
};

struct Row {
    const char* name;
    int width;  // the client area's
    bool doubleBuffered;
    Before before = Before::Nothing;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct Path {
    const char* name;
    vcl::TDrawPath draw;
    bool vsync = true;
};

void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

const Path kPaths[] = {
    {"Copy", vcl::TDrawPath::Copy},
    {"Put", vcl::TDrawPath::Put},
    {"Shm", vcl::TDrawPath::SharedMemory},
    {"Present", vcl::TDrawPath::Present},
    {"PresentAsync", vcl::TDrawPath::Present, false},
};

// How the row's pictures must reach the server on its path.
const char* ExpectedUpload(const Path& path)
{
    switch (path.draw) {
    case vcl::TDrawPath::Put: return server->put;
    case vcl::TDrawPath::SharedMemory: return "shared memory";
    case vcl::TDrawPath::Wayland: return "shared memory";  // the compositor's; not among these X11 rows
    case vcl::TDrawPath::Gl:
    case vcl::TDrawPath::WaylandGl: return "texture";
    case vcl::TDrawPath::Copy:
    case vcl::TDrawPath::Present: break;
    }
    return server->upload;
}

// The server, the window and the pictures, once for the whole process.
class DrawingEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        display_ = std::make_unique<xtest::PrivateDisplay>(server->windowManager, kScreen, xtest::ServerReset::Never,
                                                           server->setup);
        Application->Initialize();
        // Over TCP the switch would only change its mark; here it must switch.
        Application->SingleBufferingInRemoteSessions = false;
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        Form1->Show();
        Settle();
        formWindow = *xtest::FindWindow("Form1");
        enlarged = WritePictureFolder("enlarged", 800, 600);
        reduced = WritePictureFolder("reduced", 1601, 1001);
    }

    void TearDown() override
    {
        Application->Terminate();
        Application->Run();  // closes the window: the slots go
        std::filesystem::remove_all(std::filesystem::path(enlarged).parent_path().parent_path());
        display_.reset();
    }

    // Folders of pictures that the run enlarges, and that it reduces.
    static inline std::string enlarged, reduced;

private:
    std::unique_ptr<xtest::PrivateDisplay> display_;
};

void CheckUploadPaths(const Path& path)
{
    for (auto* slot : {Jpg1.get(), Jpg2.get(), Jpg3.get()}) {
        EXPECT_EQ(slot->UploadPath(), ExpectedUpload(path)) << "the row tested another upload path than its server's";
    }
}

// Runs until a screenshot has landed between two draws, then checks that
// one and the window once the run has ended against the slots.
void RunAndCheckTheScreen(const Path& path)
{
    xtest::Rect region = ClientOnScreen();
    ASSERT_GT(region.width, 0);
    const PictureMask mask(region, xtest::ChildWindows(formWindow));
    const xtest::ChannelBits bits = xtest::VisualChannelBits(formWindow);
    const auto before = xtest::ReadWindow(formWindow, region);
    // On a visual of fewer levels an OpenGL driver converts its own way
    // (llvmpipe truncates where the X paths round): one level either way.
    const int slack = path.draw == vcl::TDrawPath::Gl && bits.red < 8 ? 1 : 0;

    // A run's draws may be over before a screenshot lands: longer ones then.
    // Presentations that wait for the refresh each last one (a second for
    // 20 passes at 60 Hz): a few passes leave the screenshots time enough.
    const bool waitsForRefresh = path.draw == vcl::TDrawPath::Present && path.vsync;
    for (int count = waitsForRefresh ? 2 : 20;; count *= 4) {
        MidRunScreenshots screenshots(formWindow, region);
        Form1->Edit1->SetText(std::to_string(count));
        Form1->Button2Click(nullptr);
        auto shots = screenshots.Shots();

        ASSERT_EQ(Jpg1->Width(), Form1->Width());
        ASSERT_EQ(Jpg1->Height(), Form1->Height());
        CheckUploadPaths(path);
        std::vector<std::uint32_t> pictures[] = {ExpectedLevels(*Jpg1, region, bits),
                                                 ExpectedLevels(*Jpg2, region, bits),
                                                 ExpectedLevels(*Jpg3, region, bits)};
        // Once the run has ended, before the loop repaints: the third picture.
        auto after = xtest::ReadWindow(formWindow, region);
        EXPECT_EQ(Compare(after, pictures[2], mask, slack).pixels, 0)
            << "after the run: " << Compare(after, pictures[2], mask, slack);

        // Mid-run: each screenshot shows one of the pictures whole, or the
        // window as it was until the first draw reached the server. A put
        // travels as several requests of whole rows (Xlib cuts large
        // images): between them the window shows the new picture's first
        // rows over the last one's, and every row is still one picture's.
        int pictureShots = 0;
        for (const auto& shot : shots) {
            auto shows = [&](const std::vector<std::uint32_t>& levels) {
                return Compare(shot, levels, mask, slack).pixels == 0;
            };
            int found = static_cast<int>(std::find_if(std::begin(pictures), std::end(pictures), shows) - pictures);
            bool rowsOfPictures = path.draw == vcl::TDrawPath::Put && !shows(before.levels) &&
                                  EachRowIsOneOf(shot, {&pictures[0], &pictures[1], &pictures[2], &before.levels}, mask);
            if (found < 3 || rowsOfPictures) {
                ++pictureShots;
            } else if (pictureShots > 0 || !shows(before.levels)) {
                ADD_FAILURE() << "mid-run, against the first picture: " << Compare(shot, pictures[0], mask)
                              << "; the second: " << Compare(shot, pictures[1], mask)
                              << "; the third: " << Compare(shot, pictures[2], mask);
            }
        }
        Settle();
        std::cout << "[ mid-run  ] " << pictureShots << " of " << shots.size()
                  << " screenshots showed a picture, count " << count << "\n";
        if (pictureShots > 0 || ::testing::Test::HasFailure()) return;
        ASSERT_LT(count, 20000) << "no screenshot landed between two draws";
    }
}

// A run on the shared-memory path, where the server cannot read our memory,
// fails before its clock with the reason.
void ExpectTheSharedMemoryPathRefused()
{
    LoadPictures(DrawingEnvironment::enlarged);
    Form1->Edit1->SetText("1");
    try {
        Form1->Button2Click(nullptr);
        ADD_FAILURE() << "the run drew through shared memory where the server cannot read it";
    } catch (const rtl::Exception& error) {
        EXPECT_EQ(error.Message(), std::string("Pictures cannot be drawn through shared memory: ") + server->noSharedMemory);
    }
    Settle();
}

class DrawingTest : public ::testing::TestWithParam<std::tuple<Row, Path>> {
protected:
    void TearDown() override
    {
        Application->DrawPath = vcl::TDrawPath::Copy;
        Application->PresentVsync = true;
    }
};

TEST_P(DrawingTest, TheWindowShowsTheSlotsPixelsDuringAndAfterTheRun)
{
    const auto& [row, path] = GetParam();
    Application->DrawPath = path.draw;
    Application->PresentVsync = path.vsync;
    std::cout << "[ upload   ] " << ExpectedUpload(path) << " (--server=" << server->name << ", path " << path.name
              << ")\n";
    if (path.draw == vcl::TDrawPath::Gl) {
        if (std::string why = vcl::GlRefusal(); !why.empty()) GTEST_SKIP() << why;
    }
    if (path.draw == vcl::TDrawPath::SharedMemory && server->noSharedMemory) {
        if (row.name != std::string_view("Default")) GTEST_SKIP() << "the Default row checks that the path is refused";
        ExpectTheSharedMemoryPathRefused();
        return;
    }
    // A window manager holds the window at the size it was made: FLTK asks it
    // to, for a window that is not resizable.
    if (*server->windowManager && (row.width != kDefaultWidth || row.before == Before::RunAtTheDefaultSize))
        GTEST_SKIP() << "widths other than the default are drawn on the servers without a window manager";
    SetDoubleBuffered(row.doubleBuffered);
    LoadPictures(DrawingEnvironment::enlarged);
    if (row.before != Before::Nothing) {
        SetClientSize(kDefaultWidth, kDefaultHeight);
        Form1->Edit1->SetText("1");
        Form1->Button2Click(nullptr);
        Settle();
        if (row.before == Before::RunWithOtherPictures) LoadPictures(DrawingEnvironment::reduced);
    }
    SetClientSize(row.width, kDefaultHeight);
    ASSERT_EQ(Form1->ClientWidth(), row.width);
    RunAndCheckTheScreen(path);
}

const Row kRows[] = {
    Row{"Default", kDefaultWidth, false},
    Row{"DefaultBuffered", kDefaultWidth, true},
    Row{"OneLess", kDefaultWidth - 1, false},
    Row{"OneLessBuffered", kDefaultWidth - 1, true},
    Row{"OneMore", kDefaultWidth + 1, false},
    Row{"OneMoreBuffered", kDefaultWidth + 1, true},
    Row{"MultipleOf16", 1184, false},
    Row{"MultipleOf16Buffered", 1184, true},
    Row{"OnePixel", 1, false},
    Row{"OnePixelBuffered", 1, true},
    Row{"SevenPixels", 7, false},
    Row{"SeventeenPixels", 17, false},
    Row{"SeventeenPixelsBuffered", 17, true},
    Row{"WiderThanTheScreen", kScreen.width + 81, false},
    Row{"WiderThanTheScreenBuffered", kScreen.width + 81, true},
    Row{"AfterAResize", kDefaultWidth + 1, false, Before::RunAtTheDefaultSize},
    Row{"AfterAResizeBuffered", 901, true, Before::RunAtTheDefaultSize},
    Row{"AfterOtherPictures", kDefaultWidth, false, Before::RunWithOtherPictures},
    Row{"AfterOtherPicturesBuffered", kDefaultWidth - 1, true, Before::RunWithOtherPictures},
};

std::string RowAndPathName(const ::testing::TestParamInfo<std::tuple<Row, Path>>& info)
{
    return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Widths, DrawingTest, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kPaths)),
                         RowAndPathName);

// Through OpenGL where the display has a driver for it: the widths around
// the default, odd ones among them, whose rows are padded in the texture.
const Row kGlRows[] = {
    Row{"OneLess", kDefaultWidth - 1, false},
    Row{"Default", kDefaultWidth, false},
    Row{"OneMore", kDefaultWidth + 1, false},
};

INSTANTIATE_TEST_SUITE_P(OpenGl, DrawingTest,
                         ::testing::Combine(::testing::ValuesIn(kGlRows), ::testing::Values(Path{"Gl", vcl::TDrawPath::Gl})),
                         RowAndPathName);

// The slots the screen was compared with hold the pictures rescaled as
// Fant's definition says, to the window's outer size.
TEST(Rescaling, SlotsMatchAnIndependentFantReference)
{
    SetDoubleBuffered(false);
    SetClientSize(kDefaultWidth - 1, kDefaultHeight);
    for (const std::string& folder : {DrawingEnvironment::enlarged, DrawingEnvironment::reduced}) {
        LoadPictures(folder);
        std::vector<imaging::Bitmap> sources;
        for (auto* slot : {Jpg1.get(), Jpg2.get(), Jpg3.get()}) {
            const imaging::Bitmap& loaded = slot->Handle()->Pixels();
            sources.push_back(imaging::Bitmap::Create(loaded.Width(), loaded.Height()));
            for (int y = 0; y < loaded.Height(); ++y)
                std::memcpy(sources.back().Row(y), loaded.Row(y), static_cast<std::size_t>(loaded.Width()) * 4);
        }
        Form1->Edit1->SetText("1");
        Form1->Button2Click(nullptr);
        int slotIndex = 0;
        for (auto* slot : {Jpg1.get(), Jpg2.get(), Jpg3.get()}) {
            const imaging::Bitmap& scaled = slot->Handle()->Pixels();
            auto expected = fant_reference::ReferenceResample(sources[slotIndex++].View(), scaled.Width(), scaled.Height());
            int worst = 0;
            for (int y = 0; y < scaled.Height(); ++y)
                for (int b = 0; b < scaled.Width() * 4; b += 4)
                    for (int c = 0; c < 3; ++c)  // the fourth byte is padding
                        worst = std::max(worst, std::abs(scaled.Row(y)[b + c] - expected.Row(y)[b + c]));
            EXPECT_LE(worst, 1) << folder << " slot " << slotIndex;
        }
        Settle();
    }
}

}  // namespace

int main(int argc, char** argv)
{
    xtest::UseFromThreads();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new DrawingEnvironment);
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        auto found = std::find_if(std::begin(kServers), std::end(kServers), [&](const ServerKind& kind) {
            return argument == std::string("--server=") + kind.name;
        });
        if (found == std::end(kServers)) {
            std::fprintf(stderr, "usage: %s [--server=shm|no-shm|tcp|depth16|openbox|refresh30] [GoogleTest options]\n", argv[0]);
            return 2;
        }
        server = found;
    }
    return RUN_ALL_TESTS();
}
