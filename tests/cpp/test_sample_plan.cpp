#include "disk_file/sample_plan.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "temp_file.hpp"

using namespace hlv::disk_file;

namespace {

// A CSV with a header and fixed-width rows "i,<i*i>" for i in [0, rows), so
// the row estimate from the average row size is exact.
std::string squares_csv(int rows) {
    std::string text = "id,square\n";
    char line[32];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(line, sizeof line, "%06d,%012lld\n", i, static_cast<long long>(i) * i);
        text += line;
    }
    return text;
}

std::size_t lines_in(const std::string& text) {
    std::size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace

TEST(SamplePlan, PlansStayInsideTheFile) {
    const BottomPlan bottom = plan_bottom(1000000, 50000.0, 100);
    EXPECT_LE(bottom.read_from_here, 1000000u);
    const RandomPlan random = plan_random(1000000, 50000.0, 100);
    EXPECT_EQ(random.spans, 10);
    EXPECT_FALSE(random.whole);
    EXPECT_LE(random.bytes_per_span, random.stride);
    EXPECT_TRUE(plan_random(1000, 100.0, 60).whole);
}

// A sample far larger than the file over an estimate of one row: the bytes
// wanted lie far past any integer, and the plans read the data whole.
TEST(SamplePlan, AHugeSampleOverATinyEstimateReadsTheWholeData) {
    for (const std::int64_t samples : {std::int64_t{1000000000000000000}, INT64_MAX}) {
        const BottomPlan bottom = plan_bottom(1000000, 1.0, samples);
        EXPECT_EQ(bottom.delta, 1000000u) << samples;
        EXPECT_EQ(bottom.read_from_here, 0u) << samples;
        const RandomPlan random = plan_random(1000000, 1.0, samples);
        EXPECT_TRUE(random.whole) << samples;
        EXPECT_EQ(random.bytes_per_span, 1000000u) << samples;
    }
}

TEST(SamplePlan, BottomKeepsTheHeaderAndWholeLastLines) {
    const TempFile csv(squares_csv(20000));
    const std::string& path = csv.path();
    const std::string text = assemble_bottom(path, 20000, 100, 1 << 20);
    EXPECT_EQ(text.rfind("id,square\n", 0), 0u);
    EXPECT_NE(text.find("019999,000399960001\n"), std::string::npos);
    EXPECT_EQ(lines_in(text), 101u);
}

TEST(SamplePlan, RandomKeepsTheHeaderAndOnlyWholeLines) {
    const TempFile csv(squares_csv(20000));
    const std::string& path = csv.path();
    const std::string text = assemble_random(path, 20000, 100, 1 << 20, 42).text;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "id,square");
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const auto comma = line.find(',');
        ASSERT_NE(comma, std::string::npos) << line;
        const long long i = std::stoll(line.substr(0, comma));
        EXPECT_EQ(std::stoll(line.substr(comma + 1)), i * i) << line;
    }
}

TEST(SamplePlan, AnEstimateFarOffStillGivesTheRowsAsked) {
    const TempFile csv(squares_csv(20000));
    const std::string& path = csv.path();
    EXPECT_EQ(lines_in(assemble_bottom(path, 200000000, 700, 1 << 20)), 701u);
    EXPECT_EQ(lines_in(assemble_random(path, 200000000, 700, 1 << 20, 1).text), 701u);
    EXPECT_EQ(lines_in(assemble_random(path, 20, 700, 1 << 20, 1).text), 701u);
    // More rows asked than any file holds, over an estimate of one: every row.
    EXPECT_EQ(lines_in(assemble_bottom(path, 1, INT64_MAX, 1 << 20)), 20001u);
    EXPECT_EQ(lines_in(assemble_random(path, 1, INT64_MAX, 1 << 20, 1).text), 20001u);
}
