// Times FantResample against libswscale's area scaler on the same picture,
// in the same process, with interleaved rounds.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "imaging/bitmap.h"
#include "imaging/fant.h"
#include "rtl/statistics.h"

namespace {

// Shrinks one generated picture with both scalers and prints their median times, the ratio of
// those medians and the largest colour difference between the results. The source, both targets
// and the swscale context are made once, before any timing, so a timed call covers scaling alone.
// Each scaler overwrites its own target every round, and what the last round leaves there is what
// gets compared.
constexpr int kSourceWidth = 1920, kSourceHeight = 1280;
constexpr int kTargetWidth = 1178, kTargetHeight = 657;
constexpr int kRounds = 30;

// Ramps that differ per channel under strong per-pixel noise: no region is
// flat enough for either scaler to take shortcuts.
imaging::Bitmap MakeSource()
{
    imaging::Bitmap picture = imaging::Bitmap::Create(kSourceWidth, kSourceHeight);
    // The fixed seed gives the same noise, and so the same picture, on every run.
    std::mt19937 random(1);
    std::uniform_int_distribution<int> noise(-48, 48);
    for (int y = 0; y < kSourceHeight; ++y) {
        for (int x = 0; x < kSourceWidth; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The two weights, c + 1 and 4 - c, add up to 5, so dividing by 5 keeps the ramp
                // within 0 to 255. At x = 1919, y = 0, channel 0 gives 254 / 5 = 50 and channel 3
                // gives 1019 / 5 = 203.
                int ramp = (x * (c + 1) * 255 / kSourceWidth + y * (4 - c) * 255 / kSourceHeight) / 5;
                // Noise can push a ramp out of byte range: 10 - 48 = -38 would wrap to 218 in the
                // cast without the clamp.
                picture.Row(y)[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(ramp + noise(random), 0, 255));
            }
        }
    }
    return picture;
}

class SwscaleArea {
public:
    SwscaleArea()
        : context_(sws_getContext(kSourceWidth, kSourceHeight, AV_PIX_FMT_BGR0, kTargetWidth, kTargetHeight,
                                  AV_PIX_FMT_BGR0,
                                  SWS_AREA | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr,
                                  nullptr, nullptr))
    {
    }
    ~SwscaleArea() { sws_freeContext(context_); }
    // The destructor frees the context, so a copy would free it a second time.
    SwscaleArea(const SwscaleArea&) = delete;
    SwscaleArea& operator=(const SwscaleArea&) = delete;
    bool Ready() const { return context_ != nullptr; }

    // The context fixes both picture sizes; only the strides come from the bitmaps, so both must
    // have the dimensions of the constants above.
    void Scale(const imaging::Bitmap& source, imaging::Bitmap& target) const
    {
        const std::uint8_t* sourcePlanes[] = {source.Row(0)};
        const int sourceStrides[] = {static_cast<int>(source.Pitch())};
        std::uint8_t* targetPlanes[] = {target.Row(0)};
        const int targetStrides[] = {static_cast<int>(target.Pitch())};
        sws_scale(context_, sourcePlanes, sourceStrides, 0, kSourceHeight, targetPlanes, targetStrides);
    }

private:
    SwsContext* context_;
};

template <class Work>
double Milliseconds(Work&& work)
{
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Blue, green and red only: swscale does not carry the 4th byte through.
int MaxColourDifference(const imaging::Bitmap& a, const imaging::Bitmap& b)
{
    // The loops take their bounds from a, so b must be at least as large.
    int worst = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.Row(y)[x * 4 + c] - b.Row(y)[x * 4 + c]));
        }
    }
    return worst;
}

}  // namespace

int main()
{
    imaging::Bitmap source = MakeSource();
    imaging::Bitmap ours = imaging::Bitmap::Create(kTargetWidth, kTargetHeight);
    imaging::Bitmap theirs = imaging::Bitmap::Create(kTargetWidth, kTargetHeight);
    SwscaleArea swscale;
    // The constructor only stores a null context on failure, so this check must come before the
    // first Scale.
    if (!swscale.Ready()) {
        std::fprintf(stderr, "libswscale refused the conversion\n");
        return 1;
    }

    // One untimed round of each warms caches and the allocator.
    imaging::FantResample(source.View(), ours.View());
    swscale.Scale(source, theirs);
    std::vector<double> fantTimes, swscaleTimes;
    for (int round = 0; round < kRounds; ++round) {
        fantTimes.push_back(Milliseconds([&] { imaging::FantResample(source.View(), ours.View()); }));
        swscaleTimes.push_back(Milliseconds([&] { swscale.Scale(source, theirs); }));
    }

    double fant = rtl::Median(fantTimes), area = rtl::Median(swscaleTimes);
    std::printf("%dx%d -> %dx%d BGRX, %d rounds, medians\n", kSourceWidth, kSourceHeight, kTargetWidth, kTargetHeight,
                kRounds);
    // The same test the kernels' load-time dispatch makes.
    std::printf("kernels for: %s\n", __builtin_cpu_supports("x86-64-v4")   ? "x86-64-v4 (AVX-512)"
                                      : __builtin_cpu_supports("x86-64-v3") ? "x86-64-v3 (AVX2)"
                                                                            : "x86-64 baseline");
    std::printf("fant     %8.3f ms\n", fant);
    std::printf("swscale  %8.3f ms\n", area);
    std::printf("max difference fant vs swscale (B, G, R): %d levels\n", MaxColourDifference(ours, theirs));
    // Below 1 means FantResample was faster: 2 ms against 4 ms prints 0.500.
    std::printf("RATIO fant_vs_swscale %.3f\n", fant / area);
    return 0;
}
