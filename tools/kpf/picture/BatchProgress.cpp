/*
 * Keeps a one-line progress bar on standard error while pictures are converted, and prints their
 * result lines in index order whatever order they finish in. Updates to the bar go through Draw
 * under the bar's mutex, and a negative percent_ means that no bar is on screen. Interrupt wipes
 * the line and sets that state, so that other output gets a clean line and the next update draws
 * the bar again.
 */
#include "picture/BatchProgress.h"

#include "base/Diagnostics.h"
#include "base/TextFormat.h"

#include <unistd.h>

#include <iostream>

namespace kpf {

ProgressBar::ProgressBar(std::size_t pictures)
    : pictures_(pictures), terminal_(isatty(STDERR_FILENO) == 1) {
    // Notes and warnings go above the bar, which comes back with the next change.
    if (terminal_) SetBeforeDiagnosticLine([this] { Interrupt(); });
}

ProgressBar::~ProgressBar() {
    // The hook holds `this`, so it has to go before the object does.
    if (terminal_) SetBeforeDiagnosticLine(nullptr);
    if (percent_ >= 0) std::cerr << "\r\033[K" << std::flush;
}

void ProgressBar::Start(std::uint64_t pixels) {
    const std::lock_guard lock(mutex_);
    // Once shown, the bar stays on for later pictures, however small.
    shown_ = shown_ || (terminal_ && (pictures_ > 1 || pixels > kMinPixels));
}

void ProgressBar::Advance(std::uint64_t pixels, double fraction) {
    const std::lock_guard lock(mutex_);
    pixels_ += pixels;
    // A single picture moves the bar by its own fraction. In a batch only Finished raises the
    // percentage, and this call just brings back a wiped bar: 3 of 8 done gives 37.
    if (pictures_ == 1)
        Draw(static_cast<int>(fraction * 100.0));
    else if (percent_ < 0)
        Draw(static_cast<int>(done_ * 100 / pictures_));
}

void ProgressBar::Finished() {
    const std::lock_guard lock(mutex_);
    ++done_;
    if (pictures_ > 1) Draw(static_cast<int>(done_ * 100 / pictures_));
}

void ProgressBar::Interrupt() {
    const std::lock_guard lock(mutex_);
    if (percent_ < 0) return;
    std::cerr << "\r\033[K" << std::flush;
    percent_ = -1;
}

void ProgressBar::Draw(int percent) {
    // An unchanged percentage writes nothing, which keeps frequent calls cheap.
    if (!shown_ || percent == percent_) return;
    percent_ = percent;
    const int filled = percent * kWidth / 100;
    std::cerr << '\r';
    Diagnostic() << '[' << std::string(static_cast<std::size_t>(filled), '#')
                 << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent
                 << '%';
    if (pictures_ > 1)
        std::cerr << ", " << done_ << " of " << pictures_ << " pictures, "
                  << Fixed(static_cast<double>(pixels_) / 1e6, 1) << " Mpixels";
    std::cerr << std::flush;
}

// Holds a line back until those of all lower indexes are in: finishing as 2, 0, 1 prints nothing,
// then 0, then 1 and 2. An index that never reports would hold back all after it.
void OrderedReport::Done(std::size_t index, std::string line, Kind kind) {
    const std::lock_guard lock(mutex_);
    entries_[index] = Entry{std::move(line), kind, true};
    for (; next_ < entries_.size() && entries_[next_].ready; ++next_) {
        bar_.Interrupt();
        const Entry& e = entries_[next_];
        if (e.kind == Kind::Error)
            ReportError(e.line);
        else if (e.kind == Kind::StreamResult)
            Diagnostic() << TerminalText(e.line) << std::flush;
        else
            std::cout << TerminalText(e.line) << std::flush;
    }
}

} // namespace kpf
