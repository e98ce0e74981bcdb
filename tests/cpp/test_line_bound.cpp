/*
 * Feeds text in pieces to a LineBound and checks which 1-based line, if any, is refused as longer
 * than the limit, with line breaks left out of the length.
 */
#include "disk_file/line_bound.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace hlv::disk_file;

namespace {

// The line refused when `pieces` are fed in order under `limit`, if any.
std::optional<std::uint64_t> refused_line(const std::vector<std::string>& pieces, std::uint64_t limit) {
    LineBound bound("f.csv", limit);
    try {
        for (const std::string& piece : pieces) bound.feed(piece);
    } catch (const LineTooLong& e) {
        EXPECT_EQ(e.path, "f.csv");
        EXPECT_EQ(e.limit, limit);
        return e.line;
    }
    return std::nullopt;
}

}  // namespace

TEST(LineBound, ALineOfExactlyTheLimitPassesAndOneByteMoreIsRefused) {
    EXPECT_EQ(refused_line({"abcd\nefgh\n"}, 4), std::nullopt);
    EXPECT_EQ(refused_line({"abcd\nefghi\n"}, 4), 2u);
    // An unfinished last line is also held to the limit, though no break follows it.
    EXPECT_EQ(refused_line({"abcd"}, 4), std::nullopt);
}

TEST(LineBound, LengthsAddUpAcrossPieces) {
    EXPECT_EQ(refused_line({"ab", "cd", "e"}, 4), 1u);
    EXPECT_EQ(refused_line({"ab", "c\nd", "efg"}, 4), std::nullopt);
    EXPECT_EQ(refused_line({"ab", "c\nd", "efgh"}, 4), 2u);
}

TEST(LineBound, CrLfIsOneBreakAndALoneCrIsABreak) {
    // CR LF split across pieces still ends one line, not two.
    EXPECT_EQ(refused_line({"a\r", "\nb\r\nccccc"}, 4), 3u);
    EXPECT_EQ(refused_line({"a\rb\rccccc"}, 4), 3u);
    EXPECT_EQ(refused_line({"a\n\nccccc"}, 4), 3u);
    EXPECT_EQ(refused_line({"a\r\r\nccccc"}, 4), 3u);
}
