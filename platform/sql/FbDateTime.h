#pragma once
// The program counts dates as days from 30 December 1899 with the time of day as
// the fraction. Firebird keeps a date as days from 17 November 1858 (ISC_DATE) and
// a time as ten-thousandths of a second from midnight (ISC_TIME).

namespace fbdt
{

/// Firebird's date and time parts of one moment.
struct IscStamp {
    int date = 0;      ///< ISC_DATE: days since 1858-11-17
    unsigned time = 0; ///< ISC_TIME: 1/10000 s since midnight
};

/// Converts a day count (fraction = time of day) to Firebird's parts, rounded to
/// Firebird's 1/10000 s. A negative count keeps the Delphi rule: the whole part is
/// the day, the fraction's magnitude the time of day.
IscStamp toIsc(double days);

/// Converts Firebird's parts back to the day count.
double fromIsc(int iscDate, unsigned iscTime);

/// Day count of a date alone (midnight).
double fromIscDate(int iscDate);

/// Fraction of a day of a time alone.
double fromIscTime(unsigned iscTime);

} // namespace fbdt
