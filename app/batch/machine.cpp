#include "machine.h"

#include <nettle/sha2.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>

#include "imaging/decode.h"
#include "vcl/display_facts.h"

namespace app {

namespace {

// The first "model name" of /proc/cpuinfo; "unknown" where it has none (some ARM kernels).
std::string CpuModel()
{
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (!line.starts_with("model name")) continue;
        auto colon = line.find(':');
        if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return "unknown";
}

std::string KernelRelease()
{
    utsname names{};
    return uname(&names) == 0 ? names.release : "unknown";
}

std::string UtcNow()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string Sha256(const std::vector<std::uint8_t>& bytes)
{
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (std::uint8_t byte : digest) hex += {kHex[byte >> 4], kHex[byte & 15]};
    return hex;
}

std::vector<std::uint8_t> ReadWholeFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) throw rtl::EFOpenError("Cannot read file \"" + path + "\"");
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

DisplayFacts DisplayOf(const vcl::DisplayFacts& facts)
{
    return {facts.serverVendor, facts.serverRelease, facts.displayName, facts.remote, facts.xwayland,
            facts.screenWidth, facts.screenHeight, facts.depth, facts.refreshHz, facts.sharedMemoryUsed,
            facts.sharedMemoryWhyNot, facts.windowManager, facts.compositing};
}

}  // namespace

Machine ReadMachine()
{
    Machine machine;
    machine.Display = DisplayOf(vcl::ReadDisplayFacts());
    machine.CpuModel = CpuModel();
    machine.LogicalCores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    machine.Kernel = KernelRelease();
    machine.ProgramVersion = ProgramVersion();
    machine.BuildType = PICSWAP_BUILD_TYPE;
    machine.TimeUtc = UtcNow();
    if (auto compositor = vcl::ReadCompositorFacts())
        machine.Compositor = WaylandCompositor{compositor->presentationTime, compositor->clock, compositor->refreshHz};
    return machine;
}

std::vector<PictureFile> DescribePictures(const std::string& folder, std::span<const char* const> names)
{
    std::vector<PictureFile> pictures;
    for (const char* name : names) {
        std::vector<std::uint8_t> bytes = ReadWholeFile(folder + name);
        PictureFile& picture = pictures.emplace_back();
        picture.Name = name;
        picture.Bytes = bytes.size();
        picture.Sha256 = Sha256(bytes);
        imaging::PictureHeader header = imaging::ReadPictureHeader(std::move(bytes));
        picture.Format = header.format;
        picture.Width = header.width;
        picture.Height = header.height;
    }
    return pictures;
}

}  // namespace app
