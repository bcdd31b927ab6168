// What the driver says a text that is no Base64 plainly is.
#include "ForeignText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DescribeForeignText, NamesWhatTheFirstBytesPlainlyAre)
{
    struct Row {
        std::string head;
        std::uint64_t offset; // of the fault
        const char* text;     // "": nothing said
    };
    const Row rows[] = {
        {"\xEF\xBB\xBFZm9v", 0, "a UTF-8 byte order mark"},
        {"\xEF\xBB\xBFZm9v!", 7, ""},
        {std::string("\xFF\xFEZ\0m\0", 6), 0, "a UTF-16 byte order mark"},
        {std::string("\xFE\xFF\0Z\0m", 6), 0, "a UTF-16 byte order mark"},
        {std::string("\xFF\xFE\0\0Z\0\0\0", 8), 0, "a UTF-32 byte order mark"},
        {std::string("Z\0m\09\0v\0", 8), 1, "UTF-16 text"},
        {std::string("\0Z\0m\09\0v", 8), 0, "UTF-16 text"},
        {"-----BEGIN CERTIFICATE-----\nMIIB\n", 0, "an armour line: -----BEGIN CERTIFICATE-----"},
        {"data:text/plain;base64,Zm9v", 4, "a data: URI; its Base64 text follows \"base64,\""},
        {"DATA:;base64,Zm9v", 4, "a data: URI; its Base64 text follows \"base64,\""},
        {"Content-Type: text/plain\r\n\r\nZm9v", 12,
         "a MIME header line; the Base64 text follows the first empty line"},
        {"MIME-Version: 1.0\nZm9v", 12,
         "a MIME header line; the Base64 text follows the first empty line"},
        {"X-Mailer2: zandrel\nZm9v", 9,
         "a MIME header line; the Base64 text follows the first empty line"},
        // Past what shows it, or nothing plain: nothing said.
        {"Content-Type: text/plain\n\nZm9v!", 30, ""},
        {"Zm9v:Zm9v", 4, ""},
        {": text/plain\n\nZm9v", 0, ""}, // a header line has a field name
        {"Zm9v!", 4, ""},
        {std::string("Z\0m9v", 5), 1, ""}, // one NUL, not every other byte
        {std::string("\0Zm9v", 5), 0, ""},
        {"", 0, ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(std::string(DescribeForeignText(row.head, row.offset)), row.text) << row.head;
    EXPECT_TRUE(IsArmour("-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA"));
    EXPECT_FALSE(IsArmour("-----BEGIN"));
    EXPECT_FALSE(IsArmour("-----_-----BEGIN X-----"));
    EXPECT_FALSE(IsArmour("Zm9v\n-----BEGIN X-----\n"));
}

} // namespace
