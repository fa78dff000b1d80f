// Shared pieces of the benchmark programs: clocks, medians and the result
// rows that scripts/bench.sh gathers into one table.
//
// Every program prints its results as rows of tab-separated fields:
//   ROW <figure> <value> <floor or baseline> <ratio> <target> <met>
// where <met> is "yes", "no" or "info" (a figure without a target). Other
// lines are notes for a reader running the program by hand.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Rounds to run, from BENCH_ROUNDS when set (at least 1).
inline int rounds(int fallback) {
    if (const char* env = std::getenv("BENCH_ROUNDS")) {
        const int n = std::atoi(env);
        if (n > 0) return n;
    }
    return fallback;
}

inline std::string format(const char* fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

enum class Met { yes, no, info };

inline Met meets(bool condition) {
    return condition ? Met::yes : Met::no;
}

inline void row(const std::string& figure, const std::string& value, const std::string& reference,
                double ratio, const std::string& target, Met met) {
    const char* metText = met == Met::yes ? "yes" : met == Met::no ? "no" : "info";
    std::printf("ROW\t%s\t%s\t%s\t%.3f\t%s\t%s\n", figure.c_str(), value.c_str(), reference.c_str(),
                ratio, target.c_str(), metText);
    std::fflush(stdout);
}

}  // namespace bench
