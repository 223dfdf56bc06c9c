// The one statistics module, on samples small enough to work out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "rtl/statistics.h"

namespace {

TEST(Median, TakesTheMiddleValueOrTheMeanOfTheMiddleTwo)
{
    const struct {
        std::vector<double> values;
        double median;
    } cases[] = {
        {{7}, 7}, {{3, 1, 2}, 2}, {{80, 60, 70}, 70}, {{4, 1, 3, 2}, 2.5},
        {{80, 60, 71, 70}, 70.5}, {{5, 5, 5, 5}, 5}, {{-1, 1}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(rtl::Median(c.values), c.median) << testing::PrintToString(c.values);
}

TEST(MeanOfLowest, AveragesTheSmallestValuesOrAllOfFewer)
{
    const struct {
        std::vector<double> values;
        std::size_t count;
        double mean;
    } cases[] = {
        {{9, 3, 7, 1, 5}, 3, 3}, {{9, 3, 7, 1, 5}, 1, 1}, {{40, 10}, 3, 25}, {{2, 2, 8, 2}, 3, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::MeanOfLowest(c.values, c.count), c.mean) << testing::PrintToString(c.values) << " " << c.count;
}

TEST(Summarise, MatchesHandWorkedFigures)
{
    const struct {
        std::vector<double> values;
        rtl::Summary expected;
    } cases[] = {
        // count, median, quartiles, MAD, min, max, mean, standard deviation
        {{7}, {1, 7, 7, 7, 0, 7, 7, 7, 0}},
        {{4, 1, 3, 2}, {4, 2.5, 1.5, 3.5, 1, 1, 4, 2.5, 1.2909944487358056}},
        {{10, 2, 6, 8, 4}, {5, 6, 3, 9, 2, 2, 10, 6, 3.1622776601683795}},
        {{1, 1, 2, 9, 100, 3, 5}, {7, 3, 1, 9, 2, 1, 100, 17.285714285714285, 36.58193673437883}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values));
        rtl::Summary s = rtl::Summarise(c.values);
        EXPECT_EQ(s.count, c.expected.count);
        EXPECT_EQ(s.median, c.expected.median);
        EXPECT_EQ(s.lowerQuartile, c.expected.lowerQuartile);
        EXPECT_EQ(s.upperQuartile, c.expected.upperQuartile);
        EXPECT_EQ(s.medianAbsoluteDeviation, c.expected.medianAbsoluteDeviation);
        EXPECT_EQ(s.min, c.expected.min);
        EXPECT_EQ(s.max, c.expected.max);
        EXPECT_NEAR(s.mean, c.expected.mean, 1e-12);
        EXPECT_NEAR(s.standardDeviation, c.expected.standardDeviation, 1e-12);
    }
}

TEST(MedianInterval, IsTheSameForTheSameFiguresAndHoldsTheMedian)
{
    const std::vector<double> figures{83, 81, 90, 79, 85, 84, 120, 82};
    rtl::Interval first = rtl::MedianInterval(figures), again = rtl::MedianInterval(figures);
    EXPECT_EQ(first.low, again.low);
    EXPECT_EQ(first.high, again.high);
    EXPECT_TRUE(first.Holds(rtl::Median(figures)));
    // The median of eight hardly moves with the one slow run: far inside the range.
    EXPECT_GE(first.low, 81);
    EXPECT_LE(first.high, 90);
    EXPECT_LT(first.low, first.high);
}

TEST(MedianInterval, OfHandWorkedSamples)
{
    const struct {
        std::vector<double> values;
        double low, high;
    } cases[] = {
        {{5}, 5, 5},
        {{6, 6, 6}, 6, 6},
        // resamples of two: medians 0, 0.5 and 1 a quarter, a half and a quarter of the time
        {{0, 1}, 0, 1},
    };
    for (const auto& c : cases) {
        rtl::Interval interval = rtl::MedianInterval(c.values);
        EXPECT_EQ(interval.low, c.low) << testing::PrintToString(c.values);
        EXPECT_EQ(interval.high, c.high) << testing::PrintToString(c.values);
    }
}

TEST(MegapixelsPerSecond, IsWindowPixelsTimesDrawsOverTheTime)
{
    const struct {
        std::int64_t width, height, draws;
        double milliseconds, expected;
    } cases[] = {
        {1000, 500, 600, 300, 1000},  // 300 million pixels in 0.3 s
        {1178, 657, 15, 1000, 11.60919},
        {1920, 1080, 3, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(rtl::MegapixelsPerSecond(c.width, c.height, c.draws, c.milliseconds), c.expected, 1e-5)
            << c.width << "x" << c.height << " " << c.draws << " in " << c.milliseconds;
}

// Values of t from the tables; for one and two degrees of freedom the
// distribution has a closed form: 1/2 + atan(t)/pi and 1/2 + t/(2 sqrt(2 + t^2)).
TEST(StudentT, MatchesTheTablesAndTheClosedForms)
{
    const struct {
        double t, degreesOfFreedom, probability;
    } cases[] = {
        {0, 3, 0.5},      {1, 1, 0.75},         {2, 2, 0.9082482905},  {-2, 2, 0.0917517095},
        {12.7062047, 1, 0.975}, {4.30265273, 2, 0.975}, {2.30600414, 8, 0.975}, {1.95996398, 1e6, 0.975},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "t " << c.t << ", " << c.degreesOfFreedom << " degrees");
        EXPECT_NEAR(rtl::StudentTCdf(c.t, c.degreesOfFreedom), c.probability, 1e-6);
        EXPECT_NEAR(rtl::StudentTQuantile(c.probability, c.degreesOfFreedom), c.t, 1e-4 * std::max(1.0, c.t));
    }
}

TEST(BlockMedians, TakeConsecutiveStretchesInOrderTheLongerOnesLast)
{
    const struct {
        std::vector<double> values;
        std::size_t blocks;
        std::vector<double> medians;
    } cases[] = {
        {{5, 1, 3, 2, 8, 4, 9, 7}, 3, {3, 3, 7}},  // [5 1] [3 2 8] [4 9 7]
        {{1, 2, 3, 4, 5, 6}, 2, {2, 5}},
        {{4, 8}, 5, {4, 8}},  // no more blocks than values
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::BlockMedians(c.values, c.blocks), c.medians) << testing::PrintToString(c.values);
}

TEST(WelchDifference, OfHandWorkedSamples)
{
    // Means 2 and 6, variances 1 and 4: standard error sqrt(1/3 + 4/3);
    // degrees (5/3)^2 / ((1/3)^2/2 + (4/3)^2/2) = 50/17.
    const std::vector<double> before{1, 2, 3}, after{4, 6, 8};
    rtl::MeanDifference welch = rtl::WelchDifference(before, after);
    EXPECT_DOUBLE_EQ(welch.difference, 4);
    EXPECT_NEAR(welch.standardError, std::sqrt(5.0 / 3), 1e-12);
    EXPECT_NEAR(welch.degreesOfFreedom, 50.0 / 17, 1e-12);

    // Pairs' differences 1, 3: mean 2, standard deviation sqrt(2), one degree.
    const std::vector<double> differences{1, 3};
    rtl::MeanDifference paired = rtl::PairedDifference(differences);
    EXPECT_DOUBLE_EQ(paired.difference, 2);
    EXPECT_NEAR(paired.standardError, 1, 1e-12);
    EXPECT_EQ(paired.degreesOfFreedom, 1);
}

// Yuen's trimmed mean of paired differences, worked by hand. Five values,
// a fifth cut at each end: 2, 3, 4 kept (mean 3); winsorized 2 2 3 4 4,
// standard deviation 1; standard error 1 * sqrt(4 / (3 * 2)), 2 degrees.
// Ten, two cut at each end: 1 to 3.5 kept (mean 2.25); winsorized
// 1 1 1 1.5 2 2.5 3 3.5 3.5 3.5, squares 10.625 over 9; standard error
// sqrt(10.625 / 9) * sqrt(9 / (6 * 5)), 5 degrees. Nothing cut: the plain
// mean and its paired t.
TEST(YuenDifference, OfHandWorkedSamples)
{
    const struct {
        std::vector<double> values;
        double trim;
        std::size_t kept;
        double mean, winsorizedDeviation, standardError, degrees;
    } cases[] = {
        {{4, 100, 2, 3, 1}, 0.2, 3, 3, 1, std::sqrt(4.0 / 6), 2},
        {{3.5, -3, 1, 40, 2.5, 1.5, 3, 4, 2, 0.5}, 0.2, 6, 2.25, std::sqrt(10.625 / 9),
         std::sqrt(10.625 / 9) * std::sqrt(9.0 / 30), 5},
        {{1, 3}, 0.2, 2, 2, std::sqrt(2.0), 1, 1},  // too few to cut one
        {{4, 100, 2, 3, 1}, 0, 5, 22, 43.6176570, 43.6176570 / std::sqrt(5.0), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.values) + " trimmed " + std::to_string(c.trim));
        const rtl::Trimmed trimmed = rtl::TrimEachEnd(c.values, c.trim);
        EXPECT_EQ(trimmed.count, c.values.size());
        EXPECT_EQ(trimmed.kept, c.kept);
        EXPECT_NEAR(trimmed.mean, c.mean, 1e-12);
        EXPECT_NEAR(trimmed.winsorizedDeviation, c.winsorizedDeviation, 1e-6);
        const rtl::MeanDifference yuen = rtl::YuenDifference(trimmed);
        EXPECT_NEAR(yuen.difference, c.mean, 1e-12);
        EXPECT_NEAR(yuen.standardError, c.standardError, 1e-6);
        EXPECT_EQ(yuen.degreesOfFreedom, c.degrees);
    }
    const std::vector<double> plain{4, 100, 2, 3, 1};
    EXPECT_NEAR(rtl::YuenDifference(rtl::TrimEachEnd(plain, 0)).standardError, rtl::PairedDifference(plain).standardError, 1e-12);
}

// The pairs a paired t test needs (nothing cut): spread 1, a difference of
// 1 at 5 %, power 0.9: 12 pairs give (2.2010 + 1.3634) / sqrt(12) = 1.029,
// short of 1; 13 give (2.1788 + 1.3562) / sqrt(13) = 0.980. Cutting a fifth
// at each end keeps three fifths: about 1 / 0.6^2 as many; without spread,
// two are enough.
TEST(YuenPairsNeeded, AreTheFewestThatReachThePower)
{
    const struct {
        double deviation, trim, distance, level;
        std::size_t pairs;
    } cases[] = {
        {1, 0, 1, 0.05, 13},
        {2, 0, 2, 0.05, 13},
        {1, 0.2, 1, 0.05, 34},
        {1, 0, 1, 0.0125, 18},  // (2.7925 + 1.3334) / sqrt(18) = 0.972; 17 give 1.006
        {0, 0.2, 1, 0.05, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtl::YuenPairsNeeded(c.deviation, c.trim, c.distance, c.level, 0.9), c.pairs)
            << "spread " << c.deviation << ", trim " << c.trim << ", distance " << c.distance << ", level " << c.level;
}

TEST(HolmAdjusted, MultipliesBySmallerCountsDownTheOrderAndNeverFalls)
{
    const struct {
        std::vector<double> pValues, adjusted;
    } cases[] = {
        {{0.01, 0.04, 0.03}, {0.03, 0.06, 0.06}},  // 3 x 0.01, 2 x 0.03, then max(1 x 0.04, 0.06)
        {{0.5, 0.001}, {0.5, 0.002}},
        {{0.02}, {0.02}},
        {{0.6, 0.7}, {1, 1}},  // never above 1
    };
    for (const auto& c : cases) {
        std::vector<double> adjusted = rtl::HolmAdjusted(c.pValues);
        ASSERT_EQ(adjusted.size(), c.adjusted.size());
        for (std::size_t i = 0; i < adjusted.size(); ++i)
            EXPECT_NEAR(adjusted[i], c.adjusted[i], 1e-12) << testing::PrintToString(c.pValues) << " at " << i;
    }
}

}  // namespace
