/*
 * Turns a batch's figures into a table, a JSON object or CSV rows, returned as text for the caller
 * to print. FormatReport picks the writer. The table and the JSON both take their median, minimum
 * and maximum from Summarise and the cost of one draw from MsPerDraw, so the two agree; the CSV
 * gives the raw figures alone. As Summarise needs a figure, each mode must have at least one run
 * before either of the first two is asked for.
 */
#include "batch_report.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>

namespace app {

namespace {

const char* ModeName(const ModeFigures& mode) { return mode.DoubleBuffered ? "on" : "off"; }

// The path as a table cell: "present" with vsync on, "present-async" with it off.
std::string PathName(const BatchReport& report)
{
    std::string name = DrawPathName(report.Path);
    if (report.Path == DrawPath::Present && !report.Vsync) name += "-async";
    return name;
}

// Each run's presentations, after a mode's other figures; nothing for other paths.
std::string PresentationsJson(const ModeFigures& mode)
{
    if (mode.Presentations.empty()) return "";
    // The text starts with a comma because it is appended inside the mode's object, right after
    // its last figure.
    std::string json = ", \"presentations\": [";
    for (const PresentationFigures& run : mode.Presentations) {
        // The first run is told by its address, so that only the later ones get a comma before
        // them.
        json += (&run == &mode.Presentations.front() ? "" : ", ");
        json += "{\"completed\": " + std::to_string(run.Completed) + ", \"skipped\": " + std::to_string(run.Skipped) +
                ", \"copies\": " + std::to_string(run.Copies) + ", \"flips\": " + std::to_string(run.Flips) +
                ", \"refreshes\": " + std::to_string(run.Refreshes) + "}";
    }
    return json + "]";
}

// The shortest text that reads back as the same number: 71.5, 73.
std::string Number(double value)
{
    char text[32];
    // to_chars keeps to a '.' whatever the locale, as JSON requires, and writes no terminator,
    // hence the end pointer. The shortest form of a double takes at most 24 characters.
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The median run's milliseconds shared among its draws: 156 ms with a Count of 100 is 156 / 300 =
// 0.52. Without draws there is nothing to divide by, and the callers write "-" or null.
std::optional<double> MsPerDraw(const BatchReport& report, const Statistics& statistics)
{
    if (report.DrawsPerRun() == 0) return std::nullopt;
    return statistics.Median / static_cast<double>(report.DrawsPerRun());
}

std::string FourDecimals(double value)
{
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4).ptr;
    return std::string(text, end);
}

// The length of the well-formed UTF-8 character `text` starts with, or 0:
// no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t Utf8CharacterLength(std::string_view text)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Reads the first byte unchecked, so `text` must not be empty; JsonString's loop sees to that.
    unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    // The lead byte's high bits give the length. Bytes 0x80 to 0xBF only continue a character and
    // those from 0xF8 up start none, so both give 0.
    std::size_t length = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || text.size() < length) return 0;
    // The shift leaves the lead byte's own bits of the code. For E2 82 AC the length is 3 and the
    // mask 0x0F, which keeps 2; the next two bytes add six bits each, making U+20AC.
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (byte(i) & 0x3F);
    }
    // The smallest code that needs each length, indexed by the length. C0 80 decodes to 0, which
    // is below 0x80, and is refused as overlong.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

// A JSON string; bytes that are no UTF-8 (a folder name in another
// encoding, say) become U+FFFD, as JSON text must be Unicode.
std::string JsonString(std::string_view text)
{
    std::string quoted = "\"";
    while (!text.empty()) {
        std::size_t length = Utf8CharacterLength(text);
        char c = text[0];
        if (length == 0) {
            quoted += "\\uFFFD";
            // Only one byte is skipped, so that a good character right after a bad byte is kept. A
            // character cut short after E2 82 therefore becomes two U+FFFD.
            length = 1;
        } else if (c == '"' || c == '\\') {
            quoted += '\\';
            quoted += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            quoted += escape;
        } else {
            quoted.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return quoted + '"';
}

std::string Text(const BatchReport& report)
{
    auto row = [](std::string_view path, std::string_view mode, std::string_view runs, std::string_view median, std::string_view min,
                  std::string_view max, std::string_view perDraw) {
        char line[160];
        // The views need not end in a zero, so each passes its length as the precision. The widths
        // are minimums: a longer cell pushes its row out of line and is not cut, short of the
        // buffer's end.
        std::snprintf(line, sizeof line, "%-13.*s %-15.*s %5.*s %8.*s %7.*s %7.*s %8.*s\n", int(path.size()),
                      path.data(), int(mode.size()), mode.data(),
                      int(runs.size()), runs.data(), int(median.size()), median.data(), int(min.size()), min.data(),
                      int(max.size()), max.data(), int(perDraw.size()), perDraw.data());
        return std::string(line);
    };
    std::string text = row("path", "double-buffered", "runs", "median", "min", "max", "ms/draw");
    for (const ModeFigures& mode : report.Modes) {
        Statistics statistics = Summarise(mode.Milliseconds);
        auto perDraw = MsPerDraw(report, statistics);
        text += row(PathName(report), ModeName(mode), std::to_string(mode.Milliseconds.size()), Number(statistics.Median),
                    std::to_string(statistics.Min), std::to_string(statistics.Max),
                    perDraw ? FourDecimals(*perDraw) : "-");
    }
    return text;
}

std::string Json(const BatchReport& report)
{
    std::string json = "{\n";
    json += "  \"program\": \"Pic_Swap\",\n";
    json += "  \"version\": " + JsonString(report.Version) + ",\n";
    json += "  \"image_dir\": " + JsonString(report.ImageDir) + ",\n";
    json += "  \"window\": {\"width\": " + std::to_string(report.WindowWidth) +
            ", \"height\": " + std::to_string(report.WindowHeight) + "},\n";
    json += "  \"count\": " + std::to_string(report.Count) + ",\n";
    json += "  \"draws_per_run\": " + std::to_string(report.DrawsPerRun()) + ",\n";
    json += "  \"path\": " + JsonString(DrawPathName(report.Path)) + ",\n";
    // Present only for the path it bears on, so a reader of the JSON must not count on the key.
    if (report.Path == DrawPath::Present) json += std::string("  \"vsync\": ") + (report.Vsync ? "true" : "false") + ",\n";
    json += "  \"double_buffered\": {";
    // Written before each mode and changed after the first, so that no comma follows the last one,
    // which JSON would not allow.
    const char* separator = "\n";
    for (const ModeFigures& mode : report.Modes) {
        Statistics statistics = Summarise(mode.Milliseconds);
        auto perDraw = MsPerDraw(report, statistics);
        std::string figures;
        for (std::int64_t ms : mode.Milliseconds) figures += (figures.empty() ? "" : ", ") + std::to_string(ms);
        json += separator;
        json += std::string("    \"") + ModeName(mode) + "\": {\"ms\": [" + figures + "], \"median\": " +
                Number(statistics.Median) + ", \"min\": " + std::to_string(statistics.Min) +
                ", \"max\": " + std::to_string(statistics.Max) +
                ", \"ms_per_draw\": " + (perDraw ? FourDecimals(*perDraw) : "null") + PresentationsJson(mode) + "}";
        separator = ",\n";
    }
    json += "\n  }\n}\n";
    return json;
}

// The CSV has no vsync column: PathName carries it, as "present-async". Runs are numbered from 1
// within each mode.
std::string Csv(const BatchReport& report)
{
    std::string csv = "path,double_buffered,run,ms\n";
    for (const ModeFigures& mode : report.Modes) {
        for (size_t run = 0; run < mode.Milliseconds.size(); ++run)
            csv += PathName(report) + "," + ModeName(mode) + "," + std::to_string(run + 1) + "," +
                   std::to_string(mode.Milliseconds[run]) + "\n";
    }
    return csv;
}

}  // namespace

// Takes a copy, as it sorts: the caller's figures stay in the order of the runs, which the JSON
// and the CSV write out.
Statistics Summarise(std::vector<std::int64_t> figures)
{
    std::sort(figures.begin(), figures.end());
    size_t middle = figures.size() / 2;
    // 156, 150, 160, 152 sort to 150, 152, 156, 160; the middle is 2, so the median is (152 + 156)
    // / 2 = 154. Adding as doubles cannot overflow as adding the integers could.
    double median = figures.size() % 2 ? static_cast<double>(figures[middle])
                                       : (static_cast<double>(figures[middle - 1]) + figures[middle]) / 2;
    return {median, figures.front(), figures.back()};
}

std::string FormatReport(const BatchReport& report, OutputFormat format)
{
    switch (format) {
    case OutputFormat::Json: return Json(report);
    case OutputFormat::Csv: return Csv(report);
    // Text leaves the switch for the return below, which also serves a value outside the
    // enumeration. Without a default, compilers can warn of a format added but not handled.
    case OutputFormat::Text: break;
    }
    return Text(report);
}

}  // namespace app
