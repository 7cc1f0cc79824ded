#pragma once
// Benchmarks repeat each measurement and print its spread: on a machine shared with other
// work one disturbed run then shows as such instead of passing for the figure.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace benchrepeat
{

/// Repetitions of a measurement unless the program is told otherwise.
inline constexpr int DefaultRepeats = 5;

/// Minimum, median and maximum of a set of measurements.
struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

/// The spread of `values` (all zero when there are none).
inline Spread spread(std::vector<double> values)
{
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {values.front(), median, values.back()};
}

/// Runs `once` `times` times (at least once); each call returns one measurement.
inline Spread repeat(int times, const std::function<double()> &once)
{
    std::vector<double> values;
    for (int i = 0; i < std::max(1, times); ++i)
        values.push_back(once());
    return spread(values);
}

/// Prints "label  min ...  median ...  max ... unit" on one line.
inline void print(const char *label, const Spread &s, const char *unit)
{
    std::printf("  %-46s min %10.3f  median %10.3f  max %10.3f %s\n", label, s.min, s.median, s.max, unit);
}

/// Seconds of CPU used by the whole process (every thread, the embedded engine's too).
inline double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

/// Seconds on a monotonic clock.
inline double wallSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace benchrepeat
