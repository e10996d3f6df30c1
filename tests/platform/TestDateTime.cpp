#include "platform/datetime/DateTime.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/convert/Convert.h"
#include "tests/support/FakeClock.h"

namespace {

// Turns decoded parts into text down to the millisecond, so that one string comparison covers
// every field and a failure shows a readable date.
std::string Show(const TDateTimeParts& p)
{
    return FormatDateTime("%F %T", p, TSecondsPrecision::Milliseconds);
}

/// Sets TZ for the test's duration and puts the old value back.
class TTimeZone
{
public:
    // Changes the environment of the whole process, not of one thread, so nothing else may read
    // the local time meanwhile.
    explicit TTimeZone(const char* zone)
    {
        // The old value is copied because setenv may invalidate the pointer that getenv returned.
        if (const char* old = std::getenv("TZ")) {
            FOld = old;
        }
        setenv("TZ", zone, 1);
        // The C library may hold on to the zone it read earlier; tzset makes it read TZ again,
        // here and in the destructor.
        tzset();
    }
    ~TTimeZone()
    {
        // An empty FOld means that TZ was not set before. It is then removed, since an empty TZ is
        // not the same as none.
        FOld ? setenv("TZ", FOld->c_str(), 1) : unsetenv("TZ");
        tzset();
    }
    // A copy would restore TZ a second time, possibly in the middle of another test's zone.
    TTimeZone(const TTimeZone&) = delete;
    TTimeZone& operator=(const TTimeZone&) = delete;

private:
    std::optional<std::string> FOld;
};

TEST(DateTimeEncode, CountsDaysFromTheEpoch)
{
    EXPECT_EQ(TDateTime::Encode(1899, 12, 30).Value(), 0.0);
    EXPECT_EQ(TDateTime::Encode(1900, 1, 1).Value(), 2.0);
    EXPECT_EQ(TDateTime::Encode(2021, 3, 18, 12).Value(), 44273.5);
    // Before the epoch the time still counts forward from midnight: the 29th is day -1, and 06:00
    // is a quarter of a day taken further from zero, giving -1.25 and not -0.75.
    EXPECT_EQ(TDateTime::Encode(1899, 12, 29, 6).Value(), -1.25);
    EXPECT_EQ(Show(TDateTime(-1.25).Decode()), "1899-12-29 06:00:00.000");
    EXPECT_EQ(Show(TDateTime().Decode()), "1899-12-30 00:00:00.000");
    EXPECT_EQ(Show(TDateTime::Encode(2000, 2, 29, 23, 59, 59, 999).Decode()), "2000-02-29 23:59:59.999");
    EXPECT_EQ(TDateTime::Encode(2021, 3, 18, 17, 45).DateOf(), TDateTime::Encode(2021, 3, 18));
}

TEST(DateTimeEncode, RefusesDatesAndTimesOutOfRange)
{
    // The fields run from year to millisecond, and each row breaks one of them: 2021 has no 29
    // February, month and year 0 do not exist, and hour 24 or second 60 does not roll over.
    const TDateTimeParts bad[] = {{2021, 2, 29},
                                  {2000, 13, 1},
                                  {2000, 0, 1},
                                  {2000, 1, 32},
                                  {0, 1, 1},
                                  {2000, 1, 1, 24},
                                  {2000, 1, 1, 0, 60},
                                  {2000, 1, 1, 0, 0, 60},
                                  {2000, 1, 1, 0, 0, 0, 1000},
                                  {2000, 1, 1, -1}};
    for (const TDateTimeParts& parts : bad) {
        EXPECT_THROW(TDateTime::Encode(parts), EConvertError) << Show(parts);
    }
}

TEST(DateTimeISO8601, ReadsIntoUtcWhateverTheLocalZone)
{
    const TTimeZone farEast("XXX-14");
    const std::pair<const char*, const char*> cases[] = {
        {"2001-01-01T00:00:00.00Z", "2001-01-01 00:00:00.000"},
        {"2022-05-31T16:05:00.000Z", "2022-05-31 16:05:00.000"},
        {"2001-01-01T00:00:00", "2001-01-01 00:00:00.000"},
        {"2030-12-31T23:59:00Z", "2030-12-31 23:59:00.000"},
        {"2021-03-18T01:00:00+02:00", "2021-03-17 23:00:00.000"},
        {"2021-03-18T01:00:00+0200", "2021-03-17 23:00:00.000"},
        {"2031-12-31T20:30:00.5-05:30", "2032-01-01 02:00:00.500"},
        {"2000-02-29T12:34:56.789Z", "2000-02-29 12:34:56.789"},
        {"2021-03-18T01:00:00.123456Z", "2021-03-18 01:00:00.123"},
        {"1899-12-29T06:00:00Z", "1899-12-29 06:00:00.000"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(Show(ISO8601ToDate(text).Decode()), expected) << text;
    }
    EXPECT_EQ(ISO8601ToDate("1899-12-30T00:00:00Z").Value(), 0.0);
    EXPECT_EQ(ISO8601ToDate("1899-12-29T06:00:00Z").Value(), -1.25);
}

TEST(DateTimeISO8601, RefusesOtherTextsNamingThem)
{
    for (const char* text :
         {"", "null", "2021-03-18", "2021-02-30T00:00:00Z", "2021-03-18 00:00:00", "2021-03-18T00:00:00z",
          "2021-03-18T00:00:00Z ", "2021-03-18T00:00:00+02:00x", "2021-03-18T25:00:00Z", "18/03/2021",
          // Short or signed fields are no ISO 8601 date: a two-digit year must not read as the year 21.
          "21-03-18T01:00:00Z", "-2021-03-18T01:00:00Z", "+2021-03-18T01:00:00Z", "2021-3-8T01:00:00Z",
          "2021-03-18T1:00:00Z", "2021-03-18T01:00:00.Z", "2021-03-18T01:00:00+2", "2021-03-18T01:00:000Z",
          "2021-03-18T01:00:00+02:", "2021-03-18T01:00:00.1234567Z", "2021-03-18T23:59:60Z", "2021-00-18T01:00:00Z",
          "2021-03-18T01:60:00Z"}) {
        try {
            ISO8601ToDate(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(error.what(), "'" + std::string(text) + "' is not a valid date and time");
        }
    }
}

TEST(DateTimeRequestText, IsTheValuesOwnDateRoundedToTheMillisecond)
{
    const TTimeZone farEast("XXX-14");
    // One millisecond as a fraction of a day, for building values that lie between two
    // milliseconds.
    const double ms = 1.0 / 86'400'000;
    const std::pair<TDateTime, const char*> cases[] = {
        {TDateTime(), "1899-12-30T00:00:00.000Z"},
        {TDateTime::Encode(2001, 1, 1, 23, 59), "2001-01-01T23:59:00.000Z"},
        {TDateTime::Encode(2020, 2, 3, 4, 5, 6, 789), "2020-02-03T04:05:06.789Z"},
        {TDateTime(TDateTime::Encode(2021, 3, 18, 12).Value() + 0.4 * ms), "2021-03-18T12:00:00.000Z"},
        {TDateTime(TDateTime::Encode(2021, 3, 18, 12).Value() + 0.6 * ms), "2021-03-18T12:00:00.001Z"},
        {TDateTime(TDateTime::Encode(2030, 12, 31).Value() - 0.4 * ms), "2030-12-31T00:00:00.000Z"},
        {TDateTime(TDateTime::Encode(2031, 1, 1).Value() - 0.4 * ms), "2031-01-01T00:00:00.000Z"},
    };
    // Rounding has to happen before the value is split into fields: 0.4 ms before 2031 becomes
    // midnight of 1 January, with the carry reaching the year.
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(DateTimeToRequestText(value), expected);
    }
    // Reading and writing cancel out although the local zone is 14 hours ahead, so neither side
    // shifts the time.
    EXPECT_EQ(DateTimeToRequestText(ISO8601ToDate("2021-03-18T00:00:00.000Z")), "2021-03-18T00:00:00.000Z");
}

TEST(DateTimeFormat, WritesEveryFieldWithLeadingZerosWhateverTheLocale)
{
    const TTimeZone farEast("XXX-14");
    const TDateTime early = TDateTime::Encode(5, 1, 2, 3, 4, 5, 7);
    const TDateTime late = TDateTime::Encode(9999, 12, 31, 23, 59, 59, 999);
    struct TFormatCase
    {
        const char* Format;
        TDateTime Value;
        TSecondsPrecision Precision;
        const char* Expected;
    };
    const TFormatCase cases[] = {
        {"%d/%m/%Y %T", early, TSecondsPrecision::Whole, "02/01/0005 03:04:05"},
        {"%F %T", early, TSecondsPrecision::Milliseconds, "0005-01-02 03:04:05.007"},
        // Whole seconds are cut, not rounded: 59.999 must not become the next day.
        {"%F %H:%M:%S", late, TSecondsPrecision::Whole, "9999-12-31 23:59:59"},
        {"%d%m%Y%H", late, TSecondsPrecision::Whole, "3112999923"},
        {"log_%Y%m%d.log", TDateTime(), TSecondsPrecision::Whole, "log_18991230.log"},
        {"%F", late, TSecondsPrecision::Milliseconds, "9999-12-31"},
        {"%FT%TZ", early, TSecondsPrecision::Milliseconds, "0005-01-02T03:04:05.007Z"},
        {"100%% %H:%M", early, TSecondsPrecision::Whole, "100% 03:04"},
        // Fields beyond the common ones are still written, the common ones beside them alike.
        {"%j %F %T", late, TSecondsPrecision::Milliseconds, "365 9999-12-31 23:59:59.999"},
        {"%j %d/%m/%Y %T", early, TSecondsPrecision::Whole, "002 02/01/0005 03:04:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatDateTime(c.Format, c.Value, c.Precision), c.Expected) << c.Format;
    }
}

TEST(DateTimeClock, SystemClockIsLocalTime)
{
    // Reads the clock under two zones. The inner blocks end the first zone before the second
    // starts, and the difference in days times 24 gives hours. The tolerance of 0.01 hours, 36
    // seconds, covers the time between the two readings.
    const auto hoursAhead = [] {
        TDateTime utc, east;
        {
            const TTimeZone zone("UTC0");
            utc = Now();
        }
        {
            const TTimeZone zone("XXX-14");
            east = Now();
        }
        return (east.Value() - utc.Value()) * 24;
    };
    EXPECT_NEAR(hoursAhead(), 14.0, 0.01);
}

TEST(DateTimeClock, FakeClockMovesAndRestores)
{
    const TDateTime evening = TDateTime::Encode(2021, 3, 18, 23, 59, 30);
    {
        // Fake clocks nest: the end of the inner one brings back the outer one's time, and the end
        // of the outer one brings back the system clock.
        TFakeClock outer(TDateTime::Encode(2020, 1, 1));
        {
            TFakeClock clock(evening);
            EXPECT_EQ(Now(), evening);
            EXPECT_EQ(Today(), TDateTime::Encode(2021, 3, 18));
            // 23:59:30 plus 30 seconds is midnight, so Today() has to move on as well. The instant
            // is compared as text, which is rounded to the millisecond.
            clock.Advance(std::chrono::seconds(30));
            EXPECT_EQ(DateTimeToRequestText(Now()), "2021-03-19T00:00:00.000Z");
            EXPECT_EQ(Today(), TDateTime::Encode(2021, 3, 19));
            clock.Set(TDateTime::Encode(2021, 3, 20, 8, 3));
            EXPECT_EQ(Now().Day(), 20);
        }
        EXPECT_EQ(Now(), TDateTime::Encode(2020, 1, 1));
    }
    // The outer clock stood in 2020, so a later year shows that the system clock is back.
    EXPECT_GT(Now().Year(), 2020);
}

} // namespace
