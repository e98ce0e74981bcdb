/*
 * Checks how csv_records cuts a text into whole rows and tells whether its last row is finished.
 * Each offset moves forward to just past the next line end outside quotes, or to the end of the
 * text when none follows.
 */
#include "node_socket/csv_records.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace hlv::node_socket;

namespace {

CsvRecords scan(const std::string& text, std::vector<std::size_t> offsets = {}) {
    return csv_records(text.data(), text.size(), offsets);
}

}  // namespace

TEST(CsvRecords, WholeOnlyWhenTheLastRowEndsOutsideQuotes) {
    // A quote opens a quoted field only at the field's start, so ab"c is complete; a doubled quote
    // inside one does not close it.
    struct Case {
        std::string text;
        bool complete;
    } cases[] = {
        {"a,b\n1,2\n", true},         {"a,b\r\n1,2\r\n", true},     {"a,b\n1,2", false},
        {"a,b\n1,\"x\ny\"\n", true},  {"a,b\n1,\"x\ny\n", false},   {"a\n\"say \"\"hi\"\"\"\n", true},
        {"a\n\"open \"\"\n", false},  {"a,b\nab\"c,d\n", true},     {"", false},
        {"a\n\"\"\n", true},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.text).complete, c.complete) << c.text;
}

TEST(CsvRecords, CutsFallOnLineEndsOutsideQuotedFields) {
    std::string text = "h1,h2\n\"a\nb\",1\nc,2\n\"d,\"\"\ne\",3\n";
    CsvRecords records = scan(text, {0, 7, 16, 20});
    ASSERT_EQ(records.cuts.size(), 4u);
    EXPECT_EQ(records.cuts[0], 6u);   // after the header
    EXPECT_EQ(records.cuts[1], 14u);  // past the line end inside "a\nb"
    EXPECT_EQ(records.cuts[2], 18u);
    EXPECT_EQ(records.cuts[3], text.size());  // the line end inside the last quoted field does not count
    EXPECT_TRUE(records.complete);
}

TEST(CsvRecords, OffsetsPastTheLastLineEndCutAtTheEnd) {
    // Offset 3 is itself a line end and gives 4; after offset 4 none is left, so the cut is the
    // size, 5.
    CsvRecords records = scan("a\n1\n2", {0, 3, 4});
    EXPECT_EQ(records.cuts, (std::vector<std::size_t>{2, 4, 5}));
    EXPECT_FALSE(records.complete);
}
