// How results/ writes its figures and verdicts: one form for each thing.
// A change is always a ratio, after / before; a share is a part of a
// whole, 0 to 1.
#pragma once

#include <optional>
#include <string>

#include "rtl/statistics.h"
#include "verdict.h"

namespace app {

std::string OnOff(bool on);  // "on", "off"
std::string Number(double value);  // the shortest text that reads back as the same number: 71.5, 73
std::string Fixed(double value, int decimals);  // "83.50"
std::string FourDecimals(double value);  // "0.1167": milliseconds a draw
double RoundedToFourDecimals(double value);  // the same, as a number for JSON
std::string SharePercent(double share);  // 0.9167 -> "91.7"

double ChangePercent(double ratio);  // 1.123 -> 12.3
std::string ChangeText(double ratio);  // "+12.3 %"
// "[-4.0 %, +9.9 %]"; "-" where there is none.
std::string IntervalText(const std::optional<rtl::Interval>& ratio);

// What a change is of, which gives its verdict's words.
enum class Measure { Time, Latency };
// "faster", "slower" (times) or "lower", "higher" (latencies), "no clear
// change", "too few runs for a verdict (at least 6)" or "too few runs to
// tell apart 10 %: about 14 needed".
std::string VerdictText(const Change& change, Measure measure);
// "changes between -13.0 % and +15.0 % cannot be told apart on these
// records"; "no change can be told apart on these records" without a verdict.
std::string UntoldText(const Change& change);

// A table of changes: a label, the two figures whose ratio the change is,
// the change, its interval and its verdict.
struct ChangeTable {
    int LabelWidth = 34;
    int FigureWidth = 10;
    int Decimals = 1;
    Measure What = Measure::Time;

    std::string Heading(const std::string& label, const std::string& before, const std::string& after) const;
    std::string Row(const std::string& label, const Change& change) const;
};

}  // namespace app
