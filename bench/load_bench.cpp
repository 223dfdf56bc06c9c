// Loading the three sample pictures the way a picture slot does (open the
// file, recognise it, create a fresh bitmap, decode), against TurboJPEG
// decoding the same bytes, already in memory, into one reused buffer: the
// least a JPEG load can cost. Both run in interleaved rounds of one process.
//
// Before that, huge files against a plain load of the first sample, each load
// in a child process of its own so that its peak resident memory is its own: the
// sample's first 2000 bytes followed by 3 GiB of zeros, and 6 GiB of zeros.
// Both are sparse files, costing no disk.
//
//   load_bench [folder with 1920_1280_{1,2,3}.jpg] [rounds]
#include <sys/resource.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decode.h"
#include "rtl/statistics.h"
#include "support/files.h"
#include "vcl/wicimage.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Page faults so far: fresh memory shows up here, and in the load times.
long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::string bytes = testing_support::ReadFile(path);
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return {bytes.begin(), bytes.end()};
}

struct TurboJpegDestroyer {
    void operator()(void* handle) const { tjDestroy(handle); }
};

// Bare TurboJPEG: one handle, one buffer, both made before timing starts.
class ReferenceDecoder {
public:
    ReferenceDecoder() : handle_(tjInitDecompress())
    {
        if (!handle_) Fail("tjInitDecompress");
    }

    void Decode(const std::vector<std::uint8_t>& jpeg)
    {
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        if (tjDecompressHeader3(handle_.get(), jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace))
            Fail("tjDecompressHeader3");
        buffer_.resize(static_cast<std::size_t>(width) * height * 4);
        if (tjDecompress2(handle_.get(), jpeg.data(), jpeg.size(), buffer_.data(), width, 0, height, TJPF_BGRX, 0))
            Fail("tjDecompress2");
    }

private:
    [[noreturn]] void Fail(const char* what) const
    {
        std::fprintf(stderr, "%s: %s\n", what, tjGetErrorStr2(handle_.get()));
        std::exit(1);
    }

    std::unique_ptr<void, TurboJpegDestroyer> handle_;
    std::vector<std::uint8_t> buffer_;
};

// What one load costs a process of its own: a child, whose peak resident
// memory the kernel reports when it ends. Its start is the benchmark's own
// memory, the same for every file compared.
struct LoadCost {
    double milliseconds = 0;
    double peakMib = 0;
    bool loaded = false;
};

LoadCost LoadInChild(const std::string& path)
{
    auto start = Clock::now();
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (child == 0) {
        try {
            vcl::TWICImage slot;
            slot.LoadFromFile(path);
            _exit(0);
        } catch (const rtl::Exception&) {
            _exit(3);
        }
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("wait4");
        std::exit(1);
    }
    return {MillisecondsSince(start), usage.ru_maxrss / 1024.0, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

struct BigFileCase {
    const char* name;  // for the RATIO line
    std::string path;
    double milliseconds = 0;  // median
    double peakMib = 0;       // highest
    bool loaded = false;
};

// Each file loaded `rounds` times, interleaved with the others.
void MeasureInChildren(std::vector<BigFileCase>& cases, int rounds)
{
    std::vector<std::vector<double>> times(cases.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < cases.size(); ++i) {
            LoadCost cost = LoadInChild(cases[i].path);
            times[i].push_back(cost.milliseconds);
            cases[i].peakMib = std::max(cases[i].peakMib, cost.peakMib);
            cases[i].loaded = cost.loaded;
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].milliseconds = rtl::Median(times[i]);
}

// `head` followed by zeros up to `size` bytes, in `folder`: a sparse file.
std::string WriteSparse(const testing_support::ScratchFolder& folder, const std::string& name,
                        const std::vector<std::uint8_t>& head, std::uintmax_t size)
{
    std::filesystem::path file = folder.Write(name, head);
    std::filesystem::resize_file(file, size);
    return file.string();
}

void CompareBigFiles(const std::string& plainJpeg, int rounds)
{
    constexpr std::uintmax_t kGiB = std::uintmax_t{1} << 30;
    testing_support::ScratchFolder folder;
    std::vector<std::uint8_t> head = ReadWholeFile(plainJpeg);
    head.resize(std::min<std::size_t>(head.size(), 2000));
    std::vector<BigFileCase> cases{
        {"plain", plainJpeg},
        {"load_jpeg_plus_3GB_zeros_vs_plain", WriteSparse(folder, "head_and_zeros.jpg", head, 2000 + 3 * kGiB)},
        {"load_6GB_zeros_vs_plain", WriteSparse(folder, "zeros.jpg", {}, 6 * kGiB)},
    };
    MeasureInChildren(cases, rounds);
    const BigFileCase& plain = cases.front();
    std::printf("each load in a child process, median of %d: time, peak resident memory, outcome\n", rounds);
    for (const BigFileCase& c : cases) {
        std::printf("  %-34s %8.2f ms %7.1f MiB  %s\n", c.name, c.milliseconds, c.peakMib,
                    c.loaded ? "loaded" : "refused");
    }
    for (const BigFileCase& c : cases) {
        if (&c == &plain) continue;
        std::printf("RATIO %s %.3f\n", c.name, c.milliseconds / plain.milliseconds);
        std::printf("PEAK_RSS_DELTA_MB %s %.1f\n", c.name, c.peakMib - plain.peakMib);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : PICSWAP_SAMPLES;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    std::vector<std::string> paths;
    for (int i = 1; i <= 3; ++i) paths.push_back(folder + "/1920_1280_" + std::to_string(i) + ".jpg");

    try {
        // First, while the children start from a small process.
        CompareBigFiles(paths.front(), std::min(rounds, 10));
        std::vector<std::vector<std::uint8_t>> jpegs;
        for (const auto& path : paths) jpegs.push_back(ReadWholeFile(path));
        ReferenceDecoder reference;
        vcl::TWICImage slots[3];  // one slot a picture, each replacing its picture every round

        std::vector<double> loadTimes, referenceTimes;
        long loadFaults = 0;
        for (int round = -1; round < rounds; ++round) {  // round -1 warms caches and allocator
            double load = 0, bare = 0;
            for (std::size_t i = 0; i < paths.size(); ++i) {
                long faultsBefore = MinorFaults();
                auto start = Clock::now();
                slots[i].LoadFromFile(paths[i]);
                load += MillisecondsSince(start);
                if (round >= 0) loadFaults += MinorFaults() - faultsBefore;
                start = Clock::now();
                reference.Decode(jpegs[i]);
                bare += MillisecondsSince(start);
            }
            if (round >= 0) {
                loadTimes.push_back(load);
                referenceTimes.push_back(bare);
            }
        }

        double loadMedian = rtl::Median(loadTimes), referenceMedian = rtl::Median(referenceTimes);
        std::printf("rounds %d, three 1920 x 1280 pictures a round\n", rounds);
        std::printf("slot load (read, open, create, decode): median %.2f ms a round, %.0f page faults a load\n",
                    loadMedian, static_cast<double>(loadFaults) / (rounds * 3.0));
        std::printf("bare tjDecompress2 into a reused buffer: median %.2f ms a round\n", referenceMedian);
        std::printf("RATIO load_vs_turbojpeg %.3f\n", loadMedian / referenceMedian);
    } catch (const rtl::Exception& error) {
        std::fprintf(stderr, "%s\n", error.Message().c_str());
        return 1;
    }
    return 0;
}
