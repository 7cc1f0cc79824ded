#include "platform/sql/FbDateTime.h"

#include "platform/sql/FbInternal.h"

#include <cmath>

namespace fbdt
{

namespace
{
constexpr qint64 TicksPerDay = 864000000; // 1/10000 s
// Both calendars are the proleptic Gregorian one: 30 December 1899 is ISC day 15018.
constexpr qint64 EpochIscDate = 15018;
} // namespace

// Delphi's rule for negative counts: the whole part is the day, the magnitude of
// the fraction the time of day, so -1.25 is 29 December 1899, 06:00.
IscStamp toIsc(double days)
{
    double whole = std::trunc(days);
    qint64 ticks = std::llround(std::fabs(days - whole) * double(TicksPerDay));
    if (ticks >= TicksPerDay) {
        // Rounded up to the next midnight: the next calendar day.
        ticks -= TicksPerDay;
        whole += 1;
    }
    IscStamp s;
    s.date = int(qint64(whole) + EpochIscDate);
    s.time = unsigned(ticks);
    return s;
}

double fromIscDate(int iscDate)
{
    return double(qint64(iscDate) - EpochIscDate);
}

double fromIscTime(unsigned iscTime)
{
    unsigned h = 0, mi = 0, s = 0, f = 0;
    fbi::util()->decodeTime(iscTime, &h, &mi, &s, &f);
    const qint64 ticks = ((qint64(h) * 60 + mi) * 60 + s) * 10000 + f;
    return double(ticks) / double(TicksPerDay);
}

double fromIsc(int iscDate, unsigned iscTime)
{
    const double day = fromIscDate(iscDate);
    const double frac = fromIscTime(iscTime);
    return day < 0 ? day - frac : day + frac;
}

} // namespace fbdt
