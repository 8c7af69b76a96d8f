/*
 * Draws a one-line text bar on a terminal stream. Each Show builds the whole line again and writes
 * it over the previous one with a carriage return and an erase-to-end-of-line escape. fDrawn
 * records whether a line is on screen, so Clear and the destructor write nothing when no bar was
 * drawn.
 */
#include "app/cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

namespace tessaly {

// fActive is fixed here, so a stream that goes to a file or a pipe never gets escape codes,
// whatever Enabled says.
TProgressBar::TProgressBar(std::FILE* Out, bool Enabled)
    : fOut(Out), fActive(Enabled && ::isatty(::fileno(Out))) {}

TProgressBar::~TProgressBar() { Clear(); }

void TProgressBar::Show(size_t Done, size_t Total, const std::string& Label) {
    if (!fActive || Total == 0) return;
    int columns = 80;
    struct winsize ws;
    if (::ioctl(::fileno(fOut), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) columns = ws.ws_col;
    const int barWidth = std::clamp(columns / 3, 10, 40);
    // Multiplying before dividing keeps small fractions: Done 3, Total 12 and barWidth 40 give
    // 3*40/12 = 10 filled cells and 30 dots.
    const int filled = int(Done * size_t(barWidth) / Total);
    std::string line;
    line.reserve(size_t(columns) + 8);
    line.push_back('[');
    line.append(size_t(filled), '#');
    line.append(size_t(barWidth - filled), '.');
    line.append("] ");
    line.append(std::to_string(Done));
    line.push_back('/');
    line.append(std::to_string(Total));
    line.append("  ");
    // Keep the line shorter than the terminal so it never wraps.
    const size_t room = size_t(columns) > line.size() + 1 ? size_t(columns) - line.size() - 1 : 0;
    line.append(Label, 0, std::min(room, Label.size()));
    std::fprintf(fOut, "\r\033[K%s", line.c_str());
    std::fflush(fOut);
    fDrawn = true;
}

void TProgressBar::Clear() {
    if (!fDrawn) return;
    std::fprintf(fOut, "\r\033[K");
    std::fflush(fOut);
    fDrawn = false;
}

}  // namespace tessaly
