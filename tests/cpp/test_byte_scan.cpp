/*
 * Checks the byte scanners on short literals whose answers can be counted by hand. The line break
 * searches give the offset just past the break, or npos when there is none. The text checks take
 * bytes above 0x7f as text but not as plain ASCII.
 */
#include "disk_file/byte_scan.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace hlv::disk_file;

TEST(ByteScan, CountsOnlyLineFeeds) {
    EXPECT_EQ(count_line_feeds(""), 0u);
    // The lone carriage return after c is not counted.
    EXPECT_EQ(count_line_feeds("a\nb\r\nc\rd\n"), 3u);
    EXPECT_EQ(count_line_feeds(std::string(100000, '\n')), 100000u);
}

TEST(ByteScan, FirstLineBreakOfEveryKind) {
    EXPECT_EQ(after_first_line_break("ab\ncd"), 3u);
    EXPECT_EQ(after_first_line_break("ab\r\ncd"), 4u);
    EXPECT_EQ(after_first_line_break("ab\rcd"), 3u);
    EXPECT_EQ(after_first_line_break("abcd"), npos);
}

TEST(ByteScan, LastLineBreak) {
    EXPECT_EQ(after_last_line_break("a\nb\nc"), 4u);
    EXPECT_EQ(after_last_line_break("a\nb\n"), 4u);
    EXPECT_EQ(after_last_line_break("abc"), npos);
}

TEST(ByteScan, NonTextBytes) {
    EXPECT_FALSE(has_non_text_byte("plain text\twith tabs\r\n"));
    // The length is given because the constructor would otherwise stop at the zero byte and keep
    // only "nul".
    EXPECT_TRUE(has_non_text_byte(std::string("nul\0byte", 8)));
    EXPECT_TRUE(has_non_text_byte("del\x7f"));
    EXPECT_FALSE(has_non_text_byte("caf\xc3\xa9"));
}

TEST(ByteScan, PlainAsciiAsTheDetectorSeesIt) {
    EXPECT_TRUE(is_plain_ascii("a,b\n1,2\n", "3,4\n"));
    EXPECT_FALSE(is_plain_ascii("", ""));
    EXPECT_FALSE(is_plain_ascii("caf\xc3\xa9", ""));
    EXPECT_FALSE(is_plain_ascii(std::string("a\0b", 3), ""));
    EXPECT_FALSE(is_plain_ascii("esc\x1b", ""));
    // An escape opener split across the two blocks still counts.
    EXPECT_FALSE(is_plain_ascii("abc~", "{def"));
}
