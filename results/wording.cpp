/*
 * Turns figures, ratios and verdicts into the words and columns the results are shown in. The
 * small number formatters are the base: a ratio becomes a signed percentage, intervals and
 * verdicts are built from those, and the table's rows put them all side by side. Nothing here
 * keeps state, so the calls can come in any order.
 */
#include "wording.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace app {

std::string OnOff(bool on) { return on ? "on" : "off"; }

std::string Number(double value)
{
    char text[32];
    // Without a format or precision to_chars writes the shortest text that reads back exactly,
    // which fits in 32 characters for a double.
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string Fixed(double value, int decimals)
{
    char text[48];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

std::string FourDecimals(double value) { return Fixed(value, 4); }

double RoundedToFourDecimals(double value) { return std::round(value * 1e4) / 1e4; }

// Rounds in tenths of a percent before writing: 0.9167 gives 916.7, then 917, then 91.7. A whole
// percentage has no decimal: 0.1 gives "10".
std::string SharePercent(double share) { return Number(std::round(share * 1000) / 10); }

double ChangePercent(double ratio) { return (ratio - 1) * 100; }

std::string ChangeText(double ratio)
{
    const double percent = ChangePercent(ratio);
    // A negative figure brings its own minus sign. No change, a ratio of 1, reads "+0.0 %".
    return (percent >= 0 ? "+" : "") + Fixed(percent, 1) + " %";
}

std::string IntervalText(const std::optional<rtl::Interval>& ratio)
{
    if (!ratio) return "-";
    return "[" + ChangeText(ratio->low) + ", " + ChangeText(ratio->high) + "]";
}

std::string VerdictText(const Change& change, Measure measure)
{
    const bool time = measure == Measure::Time;
    switch (change.verdict) {
    case Verdict::TooFewRuns: return "too few runs for a verdict (at least " + std::to_string(change.runsNeeded) + ")";
    case Verdict::TooFewToTellApart:
        return "too few runs to tell apart " + SharePercent(change.tellApart) + " %: about " +
               std::to_string(change.runsNeeded) + " needed";
    // Leaves the switch for the shared return below.
    case Verdict::NoClearChange: break;
    case Verdict::Lower: return time ? "faster" : "lower";
    case Verdict::Higher: return time ? "slower" : "higher";
    }
    return "no clear change";
}

std::string UntoldText(const Change& change)
{
    if (!change.untold) return "no change can be told apart on these records";
    return "changes between " + ChangeText(change.untold->low) + " and " + ChangeText(change.untold->high) +
           " cannot be told apart on these records";
}

std::string ChangeTable::Heading(const std::string& label, const std::string& before, const std::string& after) const
{
    char line[256];
    // Row uses the same format string, so a change to a column here must be made there too. The
    // widths pad but do not cut: a longer label pushes the rest of its line to the right.
    std::snprintf(line, sizeof line, "%-*s %*s %*s  %9s  %-21s %s\n", LabelWidth, label.c_str(), FigureWidth,
                  before.c_str(), FigureWidth, after.c_str(), "change", "95% interval", "verdict");
    return line;
}

std::string ChangeTable::Row(const std::string& label, const Change& change) const
{
    char line[320];
    std::snprintf(line, sizeof line, "%-*s %*s %*s  %9s  %-21s %s\n", LabelWidth, label.c_str(), FigureWidth,
                  Fixed(change.before, Decimals).c_str(), FigureWidth, Fixed(change.after, Decimals).c_str(),
                  ChangeText(change.ratio).c_str(), IntervalText(change.interval).c_str(),
                  VerdictText(change, What).c_str());
    return line;
}

}  // namespace app
