#pragma once

#include <compare>
#include <functional>
#include <string>
#include <string_view>

/// Calendar date and time of day of a TDateTime, to the millisecond.
struct TDateTimeParts
{
    int Year = 1899;
    int Month = 12;
    int Day = 30;
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;
};

/// A moment as a count of days since 1899-12-30 00:00 whose fraction is the time of day; zero is that
/// moment. Before it, the whole part counts days back and the fraction still runs forward within the day
/// (-1.25 is 1899-12-29 06:00). Carries no time zone: local or UTC is up to whoever made it.
class TDateTime
{
public:
    constexpr TDateTime() = default;
    constexpr explicit TDateTime(double days) : FValue(days) {}

    constexpr double Value() const { return FValue; }

    /// Raises EConvertError "Invalid argument to date encode" for a date or time out of range (years 1-9999).
    static TDateTime Encode(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                            int millisecond = 0);
    static TDateTime Encode(const TDateTimeParts& parts);
    /// Rounded to the millisecond; a time that rounds up to midnight gives the next day.
    TDateTimeParts Decode() const;

    int Year() const { return Decode().Year; }
    int Month() const { return Decode().Month; }
    int Day() const { return Decode().Day; }
    int Hour() const { return Decode().Hour; }
    int Minute() const { return Decode().Minute; }
    int Second() const { return Decode().Second; }
    int Millisecond() const { return Decode().Millisecond; }

    /// The same calendar day at 00:00.
    TDateTime DateOf() const;

    friend constexpr auto operator<=>(TDateTime a, TDateTime b) { return a.FValue <=> b.FValue; }
    friend constexpr bool operator==(TDateTime a, TDateTime b) { return a.FValue == b.FValue; }

private:
    double FValue = 0.0;
};

/// Reads an ISO 8601 date and time of day ("2022-05-31T16:05:00.000Z", "2001-01-01T00:00:00",
/// "2001-01-01T01:00:00+02:00") into UTC: an offset is taken off, Z or no offset is taken as written, never
/// local time. The whole text must be read; otherwise raises EConvertError "'<text>' is not a valid date and
/// time".
TDateTime ISO8601ToDate(std::string_view text);

/// The value's own date and time, rounded to the millisecond, as "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ"; no
/// time-zone conversion (2001-01-01 23:59 gives "2001-01-01T23:59:00.000Z").
std::string DateTimeToRequestText(TDateTime value);

/// How finely FormatDateTime writes the seconds.
enum class TSecondsPrecision
{
    Whole,        ///< "%S" gives "05"
    Milliseconds, ///< "%S" gives "05.007"
};

/// `parts` written with the date library's (strftime's) codes, e.g. "%d/%m/%Y %H:%M:%S", "%F": every field with
/// leading zeros, the year in at least four digits, nothing taken from the machine's locale.
std::string FormatDateTime(const char* format, const TDateTimeParts& parts,
                           TSecondsPrecision precision = TSecondsPrecision::Whole);
std::string FormatDateTime(const char* format, TDateTime value, TSecondsPrecision precision = TSecondsPrecision::Whole);

/// The current local date and time, from the clock source.
TDateTime Now();
/// Today's local date at 00:00, from the clock source.
TDateTime Today();

/// Gives the current local date and time. Called from any thread.
using TClockSource = std::function<TDateTime()>;
/// Replaces the process-wide clock (an empty source restores the system clock in the local time zone) and
/// returns the one it replaces. Meant for tests.
TClockSource SetClockSource(TClockSource source);
