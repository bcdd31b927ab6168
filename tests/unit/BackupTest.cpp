#include "Backup.h"

#include <gtest/gtest.h>

namespace {

std::tm LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = 0;
    // timegm normalises tm_yday without looking at any time zone.
    const time_t seconds = timegm(&local);
    gmtime_r(&seconds, &local);
    return local;
}

TEST(DateSerial, CountsDaysAndTheElapsedPartOfTheDay)
{
    struct Row {
        std::tm local;
        int milliseconds;
        const char* text;
    };
    const Row rows[] = {
        {LocalTime(2025, 1, 15, 12), 0, "45672.5"},
        {LocalTime(2025, 1, 15), 0, "45672"},
        {LocalTime(2025, 1, 15, 14, 23, 45), 678, "45672.5998342361"},
        {LocalTime(1900, 1, 1), 0, "2"},
        {LocalTime(1900, 1, 2, 6), 0, "3.25"},
        {LocalTime(1900, 3, 1), 0, "61"}, // 1900 is no leap year
        {LocalTime(2024, 2, 29), 0, "45351"},
        {LocalTime(2024, 3, 1), 0, "45352"},
        {LocalTime(2025, 1, 15, 23, 59, 59), 999, "45672.9999999884"},
        {LocalTime(2099, 12, 31, 18), 0, "73050.75"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(DateSerialText(DateSerial(row.local, row.milliseconds), "."), row.text);
}

TEST(DateSerial, ClockReadingsBeyond2038AndCutMilliseconds)
{
    // 2040-01-15 14:23:45.678999 UTC: a 32-bit time_t would have wrapped.
    const timeval moment{2210250225, 678999};
    setenv("TZ", "UTC", 1);
    tzset();
    std::tm local{};
    ASSERT_NE(localtime_r(&moment.tv_sec, &local), nullptr);
    EXPECT_EQ(local.tm_year, 140);
    EXPECT_EQ(DateSerialTextAt(moment), "51150.5998342361");
}

TEST(DateSerial, ALeapSecondCountsAsTheLastSecondOfItsDay)
{
    std::tm local = LocalTime(2016, 12, 31, 23, 59, 59);
    // Compared as the backup name shows them: x87 keeps extra precision in
    // registers, more in some places than in others.
    const ByteString last = DateSerialText(DateSerial(local, 999), ".");
    local.tm_sec = 60;
    EXPECT_EQ(DateSerialText(DateSerial(local, 999), "."), last);
    EXPECT_EQ(last, "42735.9999999884");
}

TEST(DateSerialText, UsesTheSeparatorGivenWhole)
{
    EXPECT_EQ(DateSerialText(45672.5, ","), "45672,5");
    EXPECT_EQ(DateSerialText(45672.25, "\xD9\xAB"), "45672\xD9\xAB"
                                                    "25");
    EXPECT_EQ(DateSerialText(45672.0, ","), "45672");
}

TEST(DateSerialText, RoundsToFifteenSignificantDigits)
{
    EXPECT_EQ(DateSerialText(0.5, "."), "0.5");
    EXPECT_EQ(DateSerialText(99999.999999999999, "."), "100000");
    EXPECT_EQ(DateSerialText(2958465.999988426, "."), "2958465.99998843"); // 9999-12-31 23:59:59
    EXPECT_EQ(DateSerialText(0.000123, "."), "0.000123");
    // One integer digit, and five: counted in tens, not in other steps.
    EXPECT_EQ(DateSerialText(9.87654321098765, "."), "9.87654321098765");
    EXPECT_EQ(DateSerialText(12345.123456789012, "."), "12345.123456789");
    // Fifteen digits leave no room for a fraction.
    EXPECT_EQ(DateSerialText(123456789012345.6, "."), "123456789012346");
}

} // namespace
