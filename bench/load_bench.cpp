// Loading the three sample pictures the way a picture slot does (read the
// file, open, create a fresh bitmap, decode), against TurboJPEG decoding the
// same bytes, already in memory, into one reused buffer: the least a JPEG
// load can cost. Both run in interleaved rounds of one process.
//
//   load_bench [folder with 1920_1280_{1,2,3}.jpg] [rounds]
#include <sys/resource.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "imaging/decode.h"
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

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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

}  // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : PICSWAP_SAMPLES;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 30;
    std::vector<std::string> paths;
    for (int i = 1; i <= 3; ++i) paths.push_back(folder + "/1920_1280_" + std::to_string(i) + ".jpg");

    try {
        std::vector<std::vector<std::uint8_t>> jpegs;
        for (const auto& path : paths) jpegs.push_back(imaging::ReadPictureFile(path));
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

        double loadMedian = Median(loadTimes), referenceMedian = Median(referenceTimes);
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
