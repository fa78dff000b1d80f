/*
 * Makes text printable as UTF-8, formats byte counts and redraws a one-line progress bar on
 * standard error. Phone bytes are converted from Windows-1252 first and escaped afterwards, so the
 * escaping sees only UTF-8. The bar remembers whether a line is on the screen: that lets Clear be
 * called repeatedly without effect, and lets the first redraw after a Clear skip the rate limit.
 */
#include "console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "codepage.h"

namespace tovrencli {

std::string PrintableUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls arrive as C2 80 .. C2 9F.
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            // For a C1 control ++i also takes up the second byte, which equals the code point: C2
            // 9B becomes \x9B.
            const unsigned code = c1 ? static_cast<unsigned char>(text[++i]) : c;
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
            out += escaped;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string Printable(std::string_view phoneName) {
    return PrintableUtf8(tovren::Windows1252ToUtf8(phoneName));
}

std::string HumanBytes(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1024 * 1024) {
        // 1536 bytes give 1.5 KiB. MiB is the largest unit, so 3 GiB print as 3072.0 MiB.
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
    }
    return text;
}

ProgressBar::ProgressBar(bool enabled)
    : enabled_(enabled && ::isatty(STDERR_FILENO) == 1), start_(std::chrono::steady_clock::now()) {}

double ProgressBar::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void ProgressBar::Update(const tovren::ops::Progress& progress) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDraw_ < std::chrono::milliseconds(100)) return;
    lastDraw_ = now;
    int width = 80;
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 20) width = size.ws_col;

    // With no bytes to move the share comes from the file count, and with no files either the bar
    // is full; both cases avoid dividing by zero.
    const double fraction =
        progress.bytesTotal == 0
            ? (progress.files == 0
                   ? 1.0
                   : static_cast<double>(progress.file) / static_cast<double>(progress.files))
            : static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytesTotal);
    const int cells = 20;
    const int full = std::clamp(static_cast<int>(fraction * cells), 0, cells);
    // The floor of a millisecond keeps the rate finite on a draw right after the start.
    const double seconds = std::max(Elapsed(), 0.001);
    std::string line = "[" + std::string(static_cast<std::size_t>(full), '#') +
                       std::string(static_cast<std::size_t>(cells - full), '-') + "]";
    char numbers[96];
    std::snprintf(
        numbers, sizeof numbers, " %3d%%  file %zu of %zu  %s/s  ",
        static_cast<int>(fraction * 100.0), progress.file, progress.files,
        HumanBytes(static_cast<std::uint64_t>(static_cast<double>(progress.bytesDone) / seconds))
            .c_str());
    line += numbers;
    line += Printable(progress.phoneName);
    // Cut to the terminal's width (by bytes; a cut inside a character
    // costs nothing but that character).
    if (line.size() >= static_cast<std::size_t>(width))
        line.resize(static_cast<std::size_t>(width) - 1);
    // The carriage return goes back to the first column, and ESC[K wipes what a longer earlier
    // line left on the right.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::Clear() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

}  // namespace tovrencli
