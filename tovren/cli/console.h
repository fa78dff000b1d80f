// What tovren-cli writes to the terminal: phone names made printable, and
// the progress bar on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "operations.h"

namespace tovrencli {

// A phone name (Windows-1252 bytes) as UTF-8 for a line of text, with
// control characters written as \xNN so that no name can break a line or
// steer the terminal.
std::string Printable(std::string_view phoneName);
// The same for a PC text already in UTF-8.
std::string PrintableUtf8(std::string_view text);

// "12.3 MB" style sizes for summaries.
std::string HumanBytes(std::uint64_t bytes);

// A one-line progress bar redrawn on standard error, at most ten times a
// second; silent when standard error is not a terminal.
class ProgressBar {
  public:
    explicit ProgressBar(bool enabled);
    ~ProgressBar() { Finish(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(const tovren::ops::Progress& progress);
    // Clears the line (before other output, and at the end).
    void Clear();
    void Finish() { Clear(); }
    // Seconds since the bar was made.
    double Elapsed() const;

  private:
    bool enabled_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace tovrencli
