// libFuzzer target: bytes read as a record, as --compare reads a file. A
// record taken is written and read back unchanged, printed in every format
// and plotted, and compared with itself and with a real record, as one batch
// a side and as several, in every format. A RecordError is the reader
// refusing the input; anything else (a crash, a sanitizer report, a leak, any
// other exception, memory past the limits) is a bug.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "batches_comparison.h"
#include "compare.h"
#include "plot.h"
#include "record.h"
#include "report.h"

namespace {

using namespace app;

constexpr OutputFormat kFormats[] = {OutputFormat::Text, OutputFormat::Json, OutputFormat::Csv};

const BatchReport& SeedRecord()
{
    static const BatchReport seed = [] {
        std::ifstream file(PICSWAP_SEED_RECORD, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return ReadRecord(text.str());
    }();
    return seed;
}

// What an accepted record is written as reads back as the same record.
void ReadsBackAsWritten(const BatchReport& record)
{
    const std::string written = RecordJson(record);
    if (RecordJson(ReadRecord(written)) != written) std::abort();
}

void PrintAndPlot(const BatchReport& record)
{
    const BatchSummary summary = SummariseBatch(record);
    for (OutputFormat format : kFormats) FormatReport(record, summary, format);
    BatchPlot(record, summary);
}

void PrintAndPlot(const Comparison& comparison)
{
    for (OutputFormat format : kFormats) FormatComparison(comparison, format);
    BatchesText(comparison);
    ComparisonPlot(comparison);
}

void CompareEveryWay(const BatchReport& record)
{
    const BatchReport& seed = SeedRecord();
    const ComparedSide fuzzed{"fuzzed.json", {record}, {"fuzzed.json"}};
    const ComparedSide real{"seed.json", {seed}, {"seed.json"}};
    const ComparedSide fuzzedTwice{"fuzzed/", {record, record}, {"fuzzed/1.json", "fuzzed/2.json"}};
    const ComparedSide realTwice{"seed/", {seed, seed}, {"seed/1.json", "seed/2.json"}};
    const std::vector<std::vector<ComparedSide>> comparisons = {
        {fuzzed, fuzzed}, {real, fuzzed}, {fuzzed, real, fuzzed}, {fuzzedTwice, realTwice}, {realTwice, fuzzedTwice}};
    for (const auto& sides : comparisons) PrintAndPlot(CompareAll(sides));
    for (OutputFormat format : kFormats) {
        FormatComparison(Compare(record, record, "a.json", "b.json"), format);
        FormatComparison(Compare(seed, record, "seed.json", "fuzzed.json"), format);
    }
}

// Changing bytes of JSON mostly makes text that is no JSON: the reader's
// checks and what comes after them see few inputs. Half the mutations
// change one value of the parsed record instead, to one a record's fields
// take or should never take.
using Json = nlohmann::ordered_json;

void EveryValue(Json& json, std::vector<Json*>& values)
{
    values.push_back(&json);
    if (json.is_structured())
        for (Json& value : json) EveryValue(value, values);
}

void Alter(Json& value, std::minstd_rand& random)
{
    static const Json kValues[] = {0, 1, -1, 2, 3, 59.95, 1e308, -1e-300, 10000, 10001, 32767, 2147483647,
                                   4294967296, 9007199254740993U, 18446744073709551615U, "", "copy", "present",
                                   "wayland", "gl", "copied", "skipped", "unreported", "Xwayland", nullptr, true,
                                   false, Json::array(), Json::object()};
    switch (random() % 4) {
    case 0: value = kValues[random() % std::size(kValues)]; break;
    case 1:  // a figure scaled, as another machine's would be
        if (value.is_number()) value = value.get<double>() * (static_cast<double>(random() % 2000) / 1000);
        break;
    case 2:  // an array with an item more or fewer
        if (value.is_array() && !value.empty()) {
            if (random() % 2) value.push_back(Json(value[random() % value.size()]));
            else value.erase(random() % value.size());
        }
        break;
    default:  // an object without one of its members
        if (value.is_object() && !value.empty()) value.erase(std::next(value.begin(), random() % value.size()));
    }
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    Json json = random() % 2 ? Json::parse(data, data + size, nullptr, false) : Json(Json::value_t::discarded);
    if (json.is_discarded()) return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<Json*> values;
    EveryValue(json, values);
    Alter(*values[random() % values.size()], random);
    const std::string text = json.dump(random() % 2 ? 2 : -1);
    if (text.size() > maxSize) return size;
    std::memcpy(data, text.data(), text.size());
    return text.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    BatchReport record;
    try {
        record = ReadRecord(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const RecordError&) {
        return 0;  // refused: the expected outcome for most inputs
    }
    ReadsBackAsWritten(record);
    PrintAndPlot(record);
    CompareEveryWay(record);
    return 0;
}
