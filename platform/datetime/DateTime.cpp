#include "platform/datetime/DateTime.h"

// GCC 12 at -O2 wrongly finds a variable of the date library's parser maybe uninitialized. The warning is
// placed in <chrono>, so it can only be silenced before that is included.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include <date/date.h>

#include "platform/convert/Convert.h"

namespace {

constexpr long long MSecsPerDay = 86'400'000;
constexpr date::sys_days Epoch = date::sys_days(date::year(1899) / 12 / 30);

// Days before the epoch count back in the whole part while the time of day stays a forward fraction.
TDateTime FromDayAndTime(long long day, double timeOfDay)
{
    // Day -1 with 0.25 becomes -1.25; adding instead would give -0.75, which Decode reads as 18:00
    // on day 0.
    return TDateTime(day >= 0 ? static_cast<double>(day) + timeOfDay : static_cast<double>(day) - timeOfDay);
}

std::mutex ClockLock;
TClockSource Clock;

TDateTime SystemNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // to_time_t may round instead of truncating, which makes this negative; the clamp below keeps
    // the millisecond within the 0-999 that Encode accepts.
    const auto sinceSecond = now - std::chrono::system_clock::from_time_t(seconds);
    const auto millisecond = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
    // A leap second from the C library is folded into the second before it.
    return TDateTime::Encode(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec > 59 ? 59 : local.tm_sec,
                             static_cast<int>(millisecond < 0     ? 0
                                              : millisecond > 999 ? 999
                                                                  : millisecond));
}

/// The fixed-width extended form, "yyyy-mm-ddThh:mm:ss" with an optional fraction and an optional "Z" or
/// offset ("+hh", "+hhmm", "+hh:mm"). The date library alone would take short or signed fields ("21-03-18" as the
/// year 21).
bool HasIsoShape(std::string_view text)
{
    // Both helpers remove what they match from the front of `text` and leave it alone on failure,
    // so the chained conditions below read it from left to right.
    auto digits = [&](std::size_t count) {
        if (text.size() < count)
            return false;
        for (std::size_t i = 0; i < count; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        text.remove_prefix(count);
        return true;
    };
    auto literal = [&](char c) {
        if (text.empty() || text.front() != c)
            return false;
        text.remove_prefix(1);
        return true;
    };
    if (!(digits(4) && literal('-') && digits(2) && literal('-') && digits(2) && literal('T') && digits(2) &&
          literal(':') && digits(2) && literal(':') && digits(2)))
        return false;
    if (literal('.')) {
        if (!digits(1))
            return false;
        while (digits(1)) {
        }
    }
    if (text.empty() || text == "Z")
        return true;
    if (!(literal('+') || literal('-')) || !digits(2))
        return false;
    if (text.empty())
        return true;
    // The result is ignored because the colon is optional: "+0200" and "+02:00" both pass, while
    // "+02:" fails for want of two more digits.
    literal(':');
    return digits(2) && text.empty();
}

/// The digits of `text` at [at, at + count) as a number; HasIsoShape has made sure they are digits.
int DigitsAt(std::string_view text, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

/// The moment of the common forms "yyyy-mm-ddThh:mm:ss", with up to six digits of fraction and an optional "Z",
/// read without the date library's streams; none for anything else (an offset, a field out of range), which
/// the library then reads as it always has. Only for a text of the ISO shape.
std::optional<date::sys_time<std::chrono::microseconds>> CommonIsoMoment(std::string_view text)
{
    constexpr std::size_t FractionAt = 20;
    std::size_t end = text.size();
    if (text.back() == 'Z')
        --end;
    std::size_t fractionDigits = 0;
    if (end > FractionAt - 1) {
        if (text[FractionAt - 1] != '.')
            return std::nullopt;
        fractionDigits = end - FractionAt;
        for (std::size_t i = FractionAt; i < end; ++i)
            if (text[i] < '0' || text[i] > '9')
                return std::nullopt;
    }
    if (fractionDigits > 6)
        return std::nullopt;
    const date::year_month_day ymd{date::year(DigitsAt(text, 0, 4)),
                                   date::month(static_cast<unsigned>(DigitsAt(text, 5, 2))),
                                   date::day(static_cast<unsigned>(DigitsAt(text, 8, 2)))};
    const int hour = DigitsAt(text, 11, 2);
    const int minute = DigitsAt(text, 14, 2);
    const int second = DigitsAt(text, 17, 2);
    if (static_cast<int>(ymd.year()) < 1 || !ymd.ok() || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    int micro = DigitsAt(text, FractionAt, fractionDigits);
    for (std::size_t i = fractionDigits; i < 6; ++i)
        micro *= 10;
    return date::sys_days(ymd) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + std::chrono::microseconds(micro);
}

/// Appends `value` with at least `width` digits, zeros in front.
void AppendNumber(std::string& out, int value, int width)
{
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    for (int i = count; i < width; ++i)
        out += '0';
    while (count > 0)
        out += digits[--count];
}

/// `format` written without the date library's streams when it holds only %Y %m %d %H %M %S %T %F %% and the
/// parts are a valid date and time of years 0 to 9999; none otherwise, and the library writes it.
std::optional<std::string> FormatCommon(const char* format, const TDateTimeParts& p, TSecondsPrecision precision)
{
    const date::year_month_day ymd{date::year(p.Year), date::month(static_cast<unsigned>(p.Month)),
                                   date::day(static_cast<unsigned>(p.Day))};
    if (p.Year < 0 || p.Year > 9999 || !ymd.ok() || p.Hour < 0 || p.Hour > 23 || p.Minute < 0 || p.Minute > 59 ||
        p.Second < 0 || p.Second > 59 || p.Millisecond < 0 || p.Millisecond > 999)
        return std::nullopt;
    const auto seconds = [&](std::string& out) {
        AppendNumber(out, p.Second, 2);
        if (precision == TSecondsPrecision::Milliseconds) {
            out += '.';
            AppendNumber(out, p.Millisecond, 3);
        }
    };
    std::string out;
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c != '%') {
            out += *c;
            continue;
        }
        switch (*++c) {
        case 'Y':
            AppendNumber(out, p.Year, 4);
            break;
        case 'm':
            AppendNumber(out, p.Month, 2);
            break;
        case 'd':
            AppendNumber(out, p.Day, 2);
            break;
        case 'H':
            AppendNumber(out, p.Hour, 2);
            break;
        case 'M':
            AppendNumber(out, p.Minute, 2);
            break;
        case 'S':
            seconds(out);
            break;
        case 'T':
            AppendNumber(out, p.Hour, 2);
            out += ':';
            AppendNumber(out, p.Minute, 2);
            out += ':';
            seconds(out);
            break;
        case 'F':
            AppendNumber(out, p.Year, 4);
            out += '-';
            AppendNumber(out, p.Month, 2);
            out += '-';
            AppendNumber(out, p.Day, 2);
            break;
        case '%':
            out += '%';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

} // namespace

TDateTime TDateTime::Encode(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const date::year_month_day ymd{date::year(year), date::month(static_cast<unsigned>(month)),
                                   date::day(static_cast<unsigned>(day))};
    // The plain integers are tested as well as ymd.ok(), since the date types store narrower
    // fields and a large value could wrap into a valid one. ok() adds the length of the month,
    // refusing 30 February.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || !ymd.ok() || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 || millisecond > 999) {
        throw EConvertError("Invalid argument to date encode");
    }
    const long long days = (date::sys_days(ymd) - Epoch).count();
    const long long msecs = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    return FromDayAndTime(days, static_cast<double>(msecs) / MSecsPerDay);
}

TDateTime TDateTime::Encode(const TDateTimeParts& parts)
{
    return Encode(parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute, parts.Second, parts.Millisecond);
}

TDateTimeParts TDateTime::Decode() const
{
    long long day = static_cast<long long>(std::trunc(FValue));
    // The difference is negative before the epoch, hence fabs; rounding absorbs the error of the
    // binary fraction.
    long long msecs = std::llround(std::fabs(FValue - static_cast<double>(day)) * MSecsPerDay);
    // Rounding can reach a full day: 1.9999999999 gives 86,400,000 ms and becomes day 2 at 00:00.
    // Stepping forward is also right before the epoch, where -1.9999999999 moves from day -1 to
    // day 0.
    if (msecs >= MSecsPerDay) {
        msecs -= MSecsPerDay;
        ++day;
    }
    const date::year_month_day ymd{Epoch + date::days(day)};
    TDateTimeParts parts;
    parts.Year = static_cast<int>(ymd.year());
    parts.Month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    parts.Day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    parts.Hour = static_cast<int>(msecs / 3'600'000);
    parts.Minute = static_cast<int>(msecs / 60'000 % 60);
    parts.Second = static_cast<int>(msecs / 1000 % 60);
    parts.Millisecond = static_cast<int>(msecs % 1000);
    return parts;
}

// Goes through Decode instead of cutting off the fraction, so a time that rounds up to midnight
// yields the following day. Raises as Encode does when the year is outside 1-9999.
TDateTime TDateTime::DateOf() const
{
    const TDateTimeParts parts = Decode();
    return Encode(parts.Year, parts.Month, parts.Day);
}

TDateTime ISO8601ToDate(std::string_view text)
{
    using TMicroTime = date::sys_time<std::chrono::microseconds>;
    const std::string whole(text);
    if (!HasIsoShape(text))
        throw EConvertError("'" + whole + "' is not a valid date and time");
    const auto toDateTime = [](TMicroTime moment) {
        const std::chrono::microseconds sinceEpoch = moment - TMicroTime(Epoch);
        const auto day = date::floor<date::days>(sinceEpoch);
        const auto timeOfDay = sinceEpoch - day;
        return FromDayAndTime(day.count(), std::chrono::duration<double, std::ratio<86400>>(timeOfDay).count());
    };
    // What the server sends, read on every event: worth sparing the streams.
    if (const auto moment = CommonIsoMoment(text))
        return toDateTime(*moment);
    // "%Ez" first: "%z" reads "+02" of "+02:00" and leaves ":00", which the end check then refuses.
    for (const char* format : {"%FT%T%Ez", "%FT%T%z", "%FT%TZ", "%FT%T"}) {
        std::istringstream in(whole);
        TMicroTime moment;
        in >> date::parse(format, moment);
        if (!in.fail() && in.peek() == std::char_traits<char>::eof())
            return toDateTime(moment);
    }
    throw EConvertError("'" + whole + "' is not a valid date and time");
}

std::string DateTimeToRequestText(TDateTime value)
{
    return FormatDateTime("%FT%TZ", value, TSecondsPrecision::Milliseconds);
}

std::string FormatDateTime(const char* format, const TDateTimeParts& parts, TSecondsPrecision precision)
{
    // The log, the ticket and the requests format a few moments on every event; streams cost far more.
    if (auto text = FormatCommon(format, parts, precision))
        return std::move(*text);
    using namespace std::chrono;
    // Taken as a UTC moment only so the library writes the fields as they are; no zone is applied.
    const sys_time<milliseconds> moment = date::sys_days(date::year(parts.Year) / parts.Month / parts.Day) +
                                          hours(parts.Hour) + minutes(parts.Minute) + seconds(parts.Second) +
                                          milliseconds(parts.Millisecond);
    if (precision == TSecondsPrecision::Milliseconds) {
        return date::format(format, moment);
    }
    return date::format(format, floor<seconds>(moment));
}

std::string FormatDateTime(const char* format, TDateTime value, TSecondsPrecision precision)
{
    return FormatDateTime(format, value.Decode(), precision);
}

TDateTime Now()
{
    TClockSource source;
    {
        // The source is copied under the lock but called after its release, so one that itself
        // calls Now or SetClockSource does not deadlock, and a replacement made meanwhile cannot
        // destroy it while it runs.
        std::lock_guard lock(ClockLock);
        source = Clock;
    }
    return source ? source() : SystemNow();
}

TDateTime Today()
{
    return Now().DateOf();
}

TClockSource SetClockSource(TClockSource source)
{
    std::lock_guard lock(ClockLock);
    return std::exchange(Clock, std::move(source));
}
