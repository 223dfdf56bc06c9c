// Writes the program's three sample pictures, 1920_1280_1.jpg to
// 1920_1280_3.jpg, into the folder given as the only argument: detailed,
// photo-like scenes made from noise, different enough from each other that
// swapping them is plain to see. An existing file is never overwritten.
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1280;
constexpr int kQuality = 90;

struct Colour {
    float r, g, b;
};

Colour operator*(Colour c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Colour operator+(Colour a, Colour b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Colour Mix(Colour a, Colour b, float t) { return a * (1 - t) + b * t; }
Colour Rgb(int r, int g, int b) { return {r / 255.0f, g / 255.0f, b / 255.0f}; }

float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
float SmoothStep(float edge0, float edge1, float v)
{
    float t = Clamp01((v - edge0) / (edge1 - edge0));
    return t * t * (3 - 2 * t);
}

// --- Noise: hashed lattice values, smoothly interpolated, summed over octaves. ---

float Hash(int x, int y, int seed)
{
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u +
                      static_cast<std::uint32_t>(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<float>((h ^ (h >> 16)) & 0xFFFFFF) / static_cast<float>(0x1000000);
}

float ValueNoise(float x, float y, int seed)
{
    int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
    float fx = x - static_cast<float>(xi), fy = y - static_cast<float>(yi);
    float sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    float top = Hash(xi, yi, seed) + (Hash(xi + 1, yi, seed) - Hash(xi, yi, seed)) * sx;
    float bottom = Hash(xi, yi + 1, seed) + (Hash(xi + 1, yi + 1, seed) - Hash(xi, yi + 1, seed)) * sx;
    return top + (bottom - top) * sy;
}

// Fractal noise in 0..1: each octave twice as fine and half as strong.
float Fbm(float x, float y, int seed, int octaves)
{
    float sum = 0, amplitude = 0.5f, total = 0;
    for (int i = 0; i < octaves; ++i) {
        sum += ValueNoise(x, y, seed + i * 101) * amplitude;
        total += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / total;
}

// A skyline across the picture: the fraction of the height (from the top) where land starts at u.
float Ridge(float u, int seed, float base, float relief, float scale)
{
    return base - relief * (Fbm(u * scale, 0.5f, seed, 6) - 0.5f) * 2;
}

// --- Scenes: u runs 0..1.5 left to right, v 0..1 top to bottom. ---

Colour AlpineSunset(float u, float v)
{
    const float sunU = 1.05f, sunV = 0.47f;
    float sunDistance = std::hypot(u - sunU, v - sunV);
    Colour sky = Mix(Rgb(38, 44, 110), Rgb(250, 150, 70), SmoothStep(0.0f, 0.55f, v));
    sky = Mix(sky, Rgb(255, 220, 150), std::exp(-sunDistance * 9) * 0.8f);
    if (sunDistance < 0.035f) sky = Rgb(255, 244, 214);
    float cloud = SmoothStep(0.55f, 0.75f, Fbm(u * 3, v * 12, 7, 6)) * SmoothStep(0.45f, 0.1f, v);
    sky = Mix(sky, Mix(Rgb(120, 60, 90), Rgb(255, 170, 120), SmoothStep(0.0f, 0.4f, v)), cloud * 0.7f);

    const float lake = 0.72f;
    if (v > lake) {
        // The lake mirrors what is above its shore, broken up by ripples.
        float ripple = (Fbm(u * 40, v * 200, 17, 4) - 0.5f) * 0.02f;
        Colour mirrored = AlpineSunset(u + ripple, std::min(2 * lake - v + ripple, lake - 0.001f));
        return Mix(mirrored * 0.75f, Rgb(20, 30, 60), SmoothStep(lake, 1.0f, v) * 0.5f);
    }
    struct Layer {
        int seed;
        float base, relief, scale;
        Colour colour;
    };
    const Layer layers[] = {{3, 0.50f, 0.22f, 2.2f, Rgb(150, 110, 150)},
                            {5, 0.60f, 0.16f, 3.1f, Rgb(90, 70, 110)},
                            {9, 0.69f, 0.08f, 5.0f, Rgb(35, 35, 55)}};
    Colour colour = sky;
    for (const Layer& layer : layers) {
        float edge = Ridge(u, layer.seed, layer.base, layer.relief, layer.scale);
        if (v < edge) continue;
        // Gullies run down the slopes: noise stretched vertically.
        float gullies = Fbm(u * 28, v * 7, layer.seed + 50, 6);
        Colour land = layer.colour * (0.65f + 0.7f * gullies);
        // Snow on the higher peaks, its lower edge ragged, warm in the low sun.
        float peak = SmoothStep(layer.base - 0.2f * layer.relief, layer.base - 0.7f * layer.relief, edge);
        float snowDepth = 0.05f * peak * (0.4f + gullies);
        if (layer.seed != 9)
            land = Mix(land, Rgb(255, 205, 195) * (0.8f + 0.3f * gullies),
                       SmoothStep(edge + snowDepth, edge + snowDepth * 0.6f, v) * peak);
        colour = Mix(land, sky, SmoothStep(0.75f, 0.45f, layer.base) * 0.35f);  // distant ranges fade into haze
    }
    return colour;
}

Colour SummerMeadow(float u, float v)
{
    Colour sky = Mix(Rgb(60, 120, 210), Rgb(175, 210, 240), SmoothStep(0.0f, 0.45f, v));
    float clouds = Fbm(u * 2.5f, v * 6, 21, 7);
    float cover = SmoothStep(0.5f, 0.7f, clouds) * SmoothStep(0.5f, 0.15f, v);
    Colour cloudColour = Mix(Rgb(255, 255, 255), Rgb(170, 180, 200), SmoothStep(0.6f, 0.85f, clouds));
    sky = Mix(sky, cloudColour, cover);

    float farHill = Ridge(u, 23, 0.48f, 0.07f, 1.6f);
    float nearHill = 0.58f + 0.06f * std::sin(u * 3.4f + 1.0f) - 0.04f * Fbm(u * 4, 0, 29, 4);
    if (v < farHill) return sky;
    if (v < nearHill) {
        // A wooded hillside: tree crowns lit from the upper left over darker gaps, hazy with distance.
        float crowns = Fbm(u * 90, v * 90, 31, 4);
        float light = crowns - Fbm(u * 90 + 0.35f, v * 90 + 0.35f, 31, 4);
        Colour hill = Mix(Rgb(30, 60, 30), Rgb(90, 140, 70), SmoothStep(0.35f, 0.65f, crowns));
        hill = hill * (0.9f + 1.5f * light);
        return Mix(hill, sky, 0.25f);
    }
    float depth = SmoothStep(nearHill, 1.0f, v);  // 0 far, 1 at the bottom
    float blades = Fbm(u * 400 * (0.3f + depth), v * 40, 37, 3);
    Colour grass = Mix(Rgb(120, 170, 60), Rgb(60, 120, 35), blades);
    grass = grass * (0.75f + 0.35f * Fbm(u * 6, v * 6, 41, 4));  // sunlit patches and cloud shadows
    // Flowers: sparse dots, larger towards the viewer.
    float cell = 25 + 160 * (1 - depth);
    int cx = static_cast<int>(u * cell), cy = static_cast<int>(v * cell * 2);
    float pick = Hash(cx, cy, 43);
    float fx = u * cell - static_cast<float>(cx) - 0.5f, fy = v * cell * 2 - static_cast<float>(cy) - 0.5f;
    if (pick > 0.72f && fx * fx + fy * fy < 0.08f) {
        Colour petals[] = {Rgb(230, 40, 40), Rgb(250, 215, 40), Rgb(250, 250, 245), Rgb(160, 90, 200)};
        grass = petals[static_cast<int>(Hash(cx, cy, 47) * 4) % 4];
    }
    return grass;
}

Colour DesertNight(float u, float v)
{
    Colour sky = Mix(Rgb(4, 8, 28), Rgb(30, 45, 90), SmoothStep(0.0f, 0.6f, v));
    // A milky band across the sky, and stars thickest inside it.
    float band = std::exp(-std::pow((v - 0.25f - 0.25f * u) * 5, 2.0f));
    float haze = Fbm(u * 6, v * 6, 51, 7);
    sky = sky + Rgb(70, 60, 90) * (band * SmoothStep(0.35f, 0.75f, haze));
    int sx = static_cast<int>(u * 900), sy = static_cast<int>(v * 900);
    float star = Hash(sx, sy, 53);
    if (star > 0.997f - band * 0.01f) sky = sky + Rgb(255, 250, 235) * ((star - 0.985f) * 60);
    // The moon, with darker seas.
    float moonDistance = std::hypot(u - 0.35f, v - 0.2f);
    if (moonDistance < 0.06f) {
        float seas = Fbm(u * 40, v * 40, 57, 5);
        sky = Mix(Rgb(250, 245, 225), Rgb(170, 170, 165), SmoothStep(0.45f, 0.65f, seas));
    } else {
        sky = sky + Rgb(60, 70, 90) * std::exp(-moonDistance * 12);
    }

    float horizon = Ridge(u, 59, 0.62f, 0.05f, 2.0f);
    if (v < horizon) return sky;
    // Dunes seen in perspective: ground coordinates grow towards the horizon.
    float distance = 0.06f / (v - horizon + 0.015f);
    float groundX = (u - 0.75f) * distance * 5, groundZ = distance * 5;
    float phase = groundX * 0.9f + groundZ * 1.6f + 2.2f * Fbm(groundX * 0.25f, groundZ * 0.25f, 61, 5);
    // Each dune rises gently on the windward side and drops steeply behind its crest.
    float t = phase - std::floor(phase);
    float windward = SmoothStep(0.72f, 0.68f, t) * SmoothStep(0.0f, 0.06f, t);
    float ripples = std::sin((groundX * 40 + groundZ * 25) + 6 * Fbm(groundX * 2, groundZ * 2, 63, 3)) * 0.5f + 0.5f;
    float nearness = SmoothStep(2.5f, 0.3f, distance);
    Colour sand = Mix(Rgb(35, 40, 75), Rgb(185, 165, 150), 0.15f + 0.85f * windward * (0.4f + 0.6f * t / 0.7f));
    sand = sand * (1 - 0.12f * nearness * ripples) * (0.85f + 0.3f * Fbm(u * 30, v * 30, 67, 4));
    return Mix(sand, Rgb(40, 50, 90), SmoothStep(0.5f, 6.0f, distance) * 0.8f);  // haze towards the horizon
}

using Scene = std::function<Colour(float u, float v)>;

// Renders a scene with a little film grain, as a camera would.
std::vector<std::uint8_t> Render(const Scene& scene, int grainSeed)
{
    std::vector<std::uint8_t> rgb;
    rgb.reserve(static_cast<std::size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            float u = static_cast<float>(x) / kHeight, v = static_cast<float>(y) / kHeight;
            Colour c = scene(u, v);
            float grain = (Hash(x, y, grainSeed) - 0.5f) * 0.035f;
            for (float channel : {c.r, c.g, c.b}) {
                rgb.push_back(static_cast<std::uint8_t>(std::lround(Clamp01(channel + grain) * 255)));
            }
        }
    }
    return rgb;
}

struct TurboJpegDestroyer {
    void operator()(void* handle) const { tjDestroy(handle); }
};

std::vector<std::uint8_t> EncodeJpeg(const std::vector<std::uint8_t>& rgb)
{
    std::unique_ptr<void, TurboJpegDestroyer> handle(tjInitCompress());
    if (!handle) throw std::runtime_error(std::string("tjInitCompress: ") + tjGetErrorStr2(nullptr));
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, kQuality, 0) !=
        0) {
        throw std::runtime_error(std::string("tjCompress2: ") + tjGetErrorStr2(handle.get()));
    }
    std::vector<std::uint8_t> bytes(jpeg, jpeg + size);
    tjFree(jpeg);
    return bytes;
}

[[noreturn]] void ThrowSystemError(const std::string& what)
{
    throw std::system_error(errno, std::system_category(), what);
}

void WriteAll(int fd, const std::vector<std::uint8_t>& bytes, const std::string& path)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) ThrowSystemError("Cannot write " + path);
        done += static_cast<std::size_t>(count);
    }
}

// Written under a temporary name and then linked into place, which fails
// rather than replace a file: an existing picture is never touched, and an
// interrupted run leaves no half-written one.
bool WriteNewFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::string scratch = path.string() + ".XXXXXX";
    int fd = ::mkstemp(scratch.data());
    if (fd < 0) ThrowSystemError("Cannot create " + scratch);
    try {
        // mkstemp makes the file private; a picture is as readable as any new file.
        mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0) ThrowSystemError("Cannot set the permissions of " + scratch);
        WriteAll(fd, bytes, scratch);
        if (::close(fd) != 0) ThrowSystemError("Cannot write " + scratch);
        fd = -1;
        bool created = ::link(scratch.c_str(), path.c_str()) == 0;
        if (!created && errno != EEXIST) ThrowSystemError("Cannot create " + path.string());
        ::unlink(scratch.c_str());
        return created;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(scratch.c_str());
        throw;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const Scene scenes[] = {AlpineSunset, SummerMeadow, DesertNight};
    try {
        std::filesystem::path folder = argv[1];
        std::filesystem::create_directories(folder);
        for (int i = 0; i < 3; ++i) {
            auto path = folder / ("1920_1280_" + std::to_string(i + 1) + ".jpg");
            if (std::filesystem::exists(path)) continue;  // cheap check first: rendering takes a while
            bool created = WriteNewFile(path, EncodeJpeg(Render(scenes[i], 71 + i)));
            std::printf("%s %s\n", created ? "wrote" : "kept", path.c_str());
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
    return 0;
}
