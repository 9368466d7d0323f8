/*
 * Times rows in interleaved runs and reduces the samples to percentiles. RunStage picks each row's
 * iteration count, warms it up and appends one time per run, which SpreadOf and DifferenceOf later
 * read.
 */
#include "bench/measure.h"

#include <algorithm>
#include <cmath>

namespace bench {

Spread SpreadOf(std::vector<double> values) {
    Spread spread;
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    spread.min = values.front();
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    // Nearest rank: of 101 values, ceil(90.9) - 1 = 90 is the index taken.
    spread.p90 = values[static_cast<size_t>(std::ceil(0.9 * static_cast<double>(n))) - 1];
    return spread;
}

Band DifferenceOf(const std::vector<double> &a, const std::vector<double> &b, double offset) {
    std::vector<double> differences;
    for (size_t r = 0; r < a.size() && r < b.size(); ++r)
        differences.push_back(a[r] - b[r] - offset);
    std::sort(differences.begin(), differences.end());
    Band band;
    if (differences.empty())
        return band;
    const size_t n = differences.size();
    // The ranks round outwards, so few runs widen the band: 20 differences give indexes 1 and 18.
    band.low = differences[static_cast<size_t>(std::floor(0.1 * static_cast<double>(n - 1)))];
    band.median = n % 2 == 1 ? differences[n / 2] : (differences[n / 2 - 1] + differences[n / 2]) / 2;
    band.high = differences[static_cast<size_t>(std::ceil(0.9 * static_cast<double>(n - 1)))];
    return band;
}

namespace {

double SecondsOf(Measure &row, int iterations) {
    if (row.setup)
        row.setup();
    const Clock::time_point start = Clock::now();
    row.body(iterations);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (row.tidy)
        row.tidy();
    return seconds;
}

// Doubles N until a run is long enough to be measured, then scales it to the run length.
int Calibrate(Measure &row, double runSeconds) {
    int n = 1;
    for (;;) {
        const double seconds = SecondsOf(row, n);
        // With 1 ms runs, 125 us is long enough: 64 iterations in 200 us scale to 320. The cap on
        // n ends the doubling for an empty body, and the clamp keeps the result within an int.
        if (seconds >= runSeconds / 8 || n >= (1 << 24)) {
            const double scaled = static_cast<double>(n) * runSeconds / std::max(seconds, 1e-9);
            return static_cast<int>(std::clamp(scaled, 1.0, static_cast<double>(1 << 26)));
        }
        n *= 2;
    }
}

} // namespace

void RunStage(const std::vector<Measure *> &rows, const Options &options, int fixedIterations) {
    for (Measure *row : rows) {
        row->iterations = fixedIterations > 0 ? fixedIterations : Calibrate(*row, options.runSeconds);
        SecondsOf(*row, row->iterations); // warm-up
    }
    for (int run = 0; run < options.runs; ++run) {
        for (Measure *row : rows) {
            const double seconds = SecondsOf(*row, row->iterations);
            // Samples are added, never cleared, so a row timed in two stages keeps the runs of
            // both.
            row->nsPerIteration.push_back(seconds * 1e9 / row->iterations);
        }
    }
}

} // namespace bench
