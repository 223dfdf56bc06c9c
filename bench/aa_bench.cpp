// Whether --compare's verdicts can be trusted on this machine. Pairs of
// identical batches (A/A) must come out "no clear change"; the share of
// pairs' modes that got "faster" or "slower" anyway is the false verdicts
// (goal: at most 0.05). Real differences must still be found: the copy
// path's figures against the put path's of the other batch of the pair,
// the put modes renamed so that they pair with copy (goal: every one called,
// the way the paths' overall medians differ), and each batch against a
// copy of itself with every figure times 1.3 (goal: every mode "slower").
//
// Needs a display: tools/with-xvfb.sh build/bench/aa_bench [pairs] [records folder] [program]
// A folder that already holds the records (r0.json, r1.json...) is compared
// again without new batches; another program (an older build) makes and
// compares them in place of this build's.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/program.h"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// The batch each record comes from: the paths whose difference is to be found, both buffering modes.
const std::vector<std::string> kBatch = {"--runs", "15", "--warmup", "2", "--double-buffered", "both",
                                         "--path", "copy,put", "--count", "30"};

Json ReadJson(const fs::path& file)
{
    std::ifstream in(file);
    return Json::parse(in);
}

void WriteJson(const fs::path& file, const Json& json) { std::ofstream(file) << json.dump(2) << "\n"; }

// The verdicts of --compare, one per mode both records hold.
std::string program = PICSWAP_EXE;

std::vector<Json> Compared(const fs::path& before, const fs::path& after)
{
    Json result = Json::parse(testing_support::OutputOf({program, "--compare", before.string(), after.string(), "--format", "json"}));
    return result.at("modes").get<std::vector<Json>>();
}

// The record with only the modes of one path, that path named `as`.
Json OnePath(Json record, const std::string& path, const std::string& as)
{
    Json modes = Json::array();
    for (Json mode : record.at("modes"))
        if (mode.at("path") == path) {
            mode["path"] = as;
            modes.push_back(mode);
        }
    record["modes"] = modes;
    return record;
}

// Every run's figure times `factor`, in each unit the record keeps.
Json Scaled(Json record, double factor)
{
    for (Json& mode : record.at("modes"))
        for (const char* figures : {"ms", "warmup_ms", "us", "warmup_us"})
            if (mode.contains(figures))
                for (Json& figure : mode[figures])
                    figure = std::llround(figure.get<double>() * factor);
    return record;
}

double PathMedian(const std::vector<fs::path>& records, const std::string& path)
{
    std::vector<double> medians;
    for (const fs::path& file : records) {
        const Json record = ReadJson(file);
        for (const Json& mode : record.at("modes"))
            if (mode.at("path") == path) medians.push_back(mode.at("median"));
    }
    std::sort(medians.begin(), medians.end());
    return medians[medians.size() / 2];
}

struct Tally {
    int called = 0, of = 0;
    double Share() const { return of ? static_cast<double>(called) / of : 0; }
};

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 20;
    const fs::path folder = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "pic_swap_aa_bench";
    if (argc > 3) program = argv[3];
    fs::create_directories(folder);
    std::vector<fs::path> records;
    for (int i = 0; i < 2 * pairs; ++i) {
        fs::path record = folder / ("r" + std::to_string(i) + ".json");
        if (!fs::exists(record)) {
            std::vector<std::string> args = {program};
            args.insert(args.end(), kBatch.begin(), kBatch.end());
            args.insert(args.end(), {"--output", record.string()});
            testing_support::OutputOf(args);
        }
        records.push_back(record);
    }

    const bool putSlower = PathMedian(records, "put") > PathMedian(records, "copy");
    const fs::path scratch = folder / "scratch";
    fs::create_directories(scratch);
    Tally falseVerdicts, copyVsPut, scaled;
    double smallestTold = 0;
    for (int pair = 0; pair < pairs; ++pair) {
        const fs::path& a = records[2 * pair];
        const fs::path& b = records[2 * pair + 1];
        for (const Json& mode : Compared(a, b)) {
            std::string verdict = mode.at("verdict");
            ++falseVerdicts.of;
            falseVerdicts.called += verdict != "no clear change";
            if (!mode.at("not_told_apart_percent").is_null())
                smallestTold += mode["not_told_apart_percent"][1].get<double>();
            std::printf("pair %2d  %-28s %+6.1f%%  %s\n", pair, mode.at("mode").get<std::string>().c_str(),
                        mode.at("change_percent").get<double>(), verdict.c_str());
        }
        WriteJson(scratch / "copy.json", OnePath(ReadJson(a), "copy", "copy"));
        WriteJson(scratch / "put.json", OnePath(ReadJson(b), "put", "copy"));
        for (const Json& mode : Compared(scratch / "copy.json", scratch / "put.json")) {
            ++copyVsPut.of;
            copyVsPut.called += mode.at("verdict") == (putSlower ? "slower" : "faster");
        }
        WriteJson(scratch / "scaled.json", Scaled(ReadJson(a), 1.3));
        for (const Json& mode : Compared(a, scratch / "scaled.json")) {
            ++scaled.of;
            scaled.called += mode.at("verdict") == "slower";
        }
    }
    std::printf("put is %s than copy here\n", putSlower ? "slower" : "faster");
    if (falseVerdicts.of && smallestTold > 0)
        std::printf("smallest change told apart, mean over the A/A modes: %.1f %%\n", smallestTold / falseVerdicts.of);
    std::printf("RATIO aa_false_verdicts %.4f\n", falseVerdicts.Share());
    std::printf("RATIO copy_vs_put_called %.4f\n", copyVsPut.Share());
    std::printf("RATIO scaled_1_3_called_slower %.4f\n", scaled.Share());
}
