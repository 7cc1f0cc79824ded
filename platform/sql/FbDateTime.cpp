#include "platform/sql/FbDateTime.h"

#include "platform/sql/FbInternal.h"

#include <QDate>
#include <cmath>

namespace fbdt
{

namespace
{
constexpr qint64 TicksPerDay = 864000000; // 1/10000 s
const QDate &epoch()
{
    static const QDate d(1899, 12, 30);
    return d;
}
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
    const QDate d = epoch().addDays(qint64(whole));
    IscStamp s;
    s.date = fbi::util()->encodeDate(unsigned(d.year()), unsigned(d.month()), unsigned(d.day()));
    const unsigned secs = unsigned(ticks / 10000);
    s.time = fbi::util()->encodeTime(secs / 3600, (secs / 60) % 60, secs % 60, unsigned(ticks % 10000));
    return s;
}

double fromIscDate(int iscDate)
{
    unsigned y = 0, m = 0, d = 0;
    fbi::util()->decodeDate(iscDate, &y, &m, &d);
    return double(epoch().daysTo(QDate(int(y), int(m), int(d))));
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
