#include "disk_file/record_scan.hpp"

#include <gtest/gtest.h>

#include <string>

#include "temp_file.hpp"

using namespace hlv::disk_file;

namespace {

// Rows `i,"x<newline>y",i` after the header "id,note,n".
std::string quoted_rows(int rows, const std::string& newline = "\n") {
    std::string text = "id,note,n" + newline;
    for (int i = 0; i < rows; ++i) text += std::to_string(i) + ",\"x" + newline + "y\"," + std::to_string(i) + newline;
    return text;
}

std::string record_text(std::string_view text, const CsvRecord& r) { return std::string(text.substr(r.begin, r.end - r.begin)); }

}  // namespace

TEST(RecordScan, ACutInsideQuotesStartsAfterTheTornRecord) {
    const std::string text = quoted_rows(10);
    const std::size_t cut = text.find("y\",3");  // just after the line break inside row 3's quotes
    const auto found = records_after_cut(text, cut, true, 3);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->boundary, text.find("4,\""));
    ASSERT_EQ(found->records.size(), 6u);
    EXPECT_EQ(record_text(text, found->records[0]), "4,\"x\ny\",4\n");
}

TEST(RecordScan, ACutAtARecordIsKept) {
    for (const std::string newline : {"\n", "\r\n", "\r"}) {
        const std::string text = quoted_rows(10, newline);
        const std::size_t cut = text.find("5,\"");
        const auto found = records_after_cut(text, cut, false, 3);
        ASSERT_TRUE(found) << newline.size();
        EXPECT_EQ(found->boundary, cut);
        // Before the file's end, a last row ended by a CR waits for what follows it.
        EXPECT_EQ(found->records.size(), newline == "\r" ? 4u : 5u);
    }
}

TEST(RecordScan, TextWithoutQuotesNeedsTheHeadersFieldCountBeforeTheFileEnds) {
    const std::string rows = "1,2,3\n4,5,6\n";
    EXPECT_TRUE(records_after_cut(rows, 0, false, 3));
    // Lines of prose inside a long quoted note: no proof that they are records.
    const std::string prose = "a line, of text\nanother\n";
    EXPECT_FALSE(records_after_cut(prose, 0, false, 3));
    // At the file's end an open quote cannot be: they are records.
    EXPECT_TRUE(records_after_cut(prose, 0, true, 3));
}

TEST(RecordScan, TheHeaderIsOneRecordAfterABom) {
    const TempFile csv("\xEF\xBB\xBF\"a\nb\",c\r\n1,2\r\n");
    BlockFile file(csv.path());
    const HeaderRecord header = read_header(file, 1 << 20);
    EXPECT_EQ(header.text, "\xEF\xBB\xBF\"a\nb\",c\r\n");
    EXPECT_EQ(header.fields, 2u);
    EXPECT_EQ(last_records_from(file, header.text.size(), 5), header.text.size());
    EXPECT_EQ(first_record_from(file, header.text.size(), header.text.size() + 1), file.size());
}
