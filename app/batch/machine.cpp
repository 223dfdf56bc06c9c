/*
 * Collects the facts kept with a batch's record, about the computer and program on one side and
 * the picture files on the other. ReadMachine fills one Machine from small helpers and from the
 * vcl readers, whose answers are copied into this namespace's own types. A few helpers answer
 * "unknown" or an empty list where the system gives nothing, so that a missing fact still leaves a
 * record. DescribePictures takes the files one by one and is stricter: a file not read to its end
 * raises instead of being described.
 */
#include "machine.h"

#include <nettle/sha2.h>
#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <memory>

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

// The numbers, in ascending order, of the CPUs the calling thread may run on. They can be fewer
// than LogicalCores, which counts the processors online, for instance under taskset.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return {};  // more CPUs than a set holds: unknown
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

std::string KernelRelease()
{
    utsname names{};
    return uname(&names) == 0 ? names.release : "unknown";
}

// gmtime_r gives UTC whatever the local time zone, as the literal Z claims; the 20 characters and
// their terminator fit in the buffer.
std::string UtcNow()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// SHA-256 fed a piece at a time, so that no file is ever held whole for it.
class Sha256 {
public:
    Sha256() { sha256_init(&context_); }
    void Add(std::span<const std::uint8_t> bytes) { sha256_update(&context_, bytes.size(), bytes.data()); }
    // Ends the hash: nettle resets the context when it gives the digest, so a second call would
    // answer for an empty message. Each byte gives two digits, high half first: 0xA7 becomes "a7".
    std::string Hex()
    {
        std::uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_digest(&context_, sizeof digest, digest);
        static const char kHex[] = "0123456789abcdef";
        std::string hex;
        for (std::uint8_t byte : digest) hex += {kHex[byte >> 4], kHex[byte & 15]};
        return hex;
    }

private:
    sha256_ctx context_;
};

// Read as the loader reads it, in bounded pieces, hashed as they come; then
// its header, from the same open file.
PictureFile DescribePicture(const std::string& folder, const char* name)
{
    const std::string path = folder + name;
    std::unique_ptr<imaging::PictureSource> file = imaging::OpenPictureFile(path);
    Sha256 hash;
    PictureFile picture;
    picture.Name = name;
    picture.Bytes = imaging::ReadInPieces(*file, [&](std::span<const std::uint8_t> piece) { hash.Add(piece); });
    // A count that differs from the file's size means that the hash covers other than the whole
    // file, so this comes before the hash is recorded.
    if (picture.Bytes != file->Size()) throw rtl::EFOpenError("Cannot read file \"" + path + "\". " + file->Problem());
    picture.Sha256 = hash.Hex();
    // Ownership of the source is given up here: whatever needs `file`, such as its size or its
    // problem, must come earlier.
    imaging::PictureHeader header = imaging::ReadPictureHeader(std::move(file));
    picture.Format = header.format;
    picture.Width = header.width;
    picture.Height = header.height;
    return picture;
}

// The values go by position, so they must keep the order of the record's fields; two neighbours of
// one type could be swapped and still compile. Whether shared memory is offered is derived: it is
// when there is no reason against it.
DisplayFacts DisplayOf(const vcl::DisplayFacts& facts)
{
    return {facts.serverVendor, facts.serverRelease, facts.displayName, facts.remote, facts.xwayland,
            facts.screenWidth, facts.screenHeight, facts.depth, facts.refreshHz,
            facts.sharedMemoryNotOffered.empty(), facts.sharedMemoryNotOffered, facts.windowManager, facts.compositing};
}

WaylandSession WaylandSessionOf(const vcl::WaylandSession& session)
{
    const vcl::WaylandOutput& output = session.output;
    return {session.compositor, session.family, output.name, output.description, output.width, output.height,
            output.refreshHz};
}

}  // namespace

Machine ReadMachine()
{
    Machine machine;
    machine.Display = DisplayOf(vcl::ReadDisplayFacts());
    machine.CpuModel = CpuModel();
    machine.LogicalCores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    machine.AllowedCpus = AllowedCpus();
    machine.Kernel = KernelRelease();
    machine.ProgramVersion = ProgramVersion();
    machine.BuildType = PICSWAP_BUILD_TYPE;
    machine.TimeUtc = UtcNow();
    // This and the next two facts are filled only when their reader has an answer; otherwise the
    // member keeps its default.
    if (auto compositor = vcl::ReadCompositorFacts())
        machine.Compositor = WaylandCompositor{compositor->presentationTime, compositor->clock, compositor->refreshHz};
    if (auto session = vcl::ReadWaylandSession()) machine.Wayland = WaylandSessionOf(*session);
    if (auto gl = vcl::ReadGlFacts()) machine.OpenGl = OpenGlDriver{gl->vendor, gl->renderer, gl->version};
    return machine;
}

std::vector<PictureFile> DescribePictures(const std::string& folder, std::span<const char* const> names)
{
    std::vector<PictureFile> pictures;
    for (const char* name : names) pictures.push_back(DescribePicture(folder, name));
    return pictures;
}

}  // namespace app
