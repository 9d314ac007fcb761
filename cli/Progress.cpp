/*
 * Draws a one-line progress bar on stderr, rewritten in place. Totals, finished milliseconds and
 * file counts are shared under one mutex, so several threads can report to the same object.
 * addDone triggers the redraws, at most one per kRedrawEvery; finish draws a last time and ends
 * the line, while clear erases it.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "System.h"
#include "Text.h"

namespace orviaudio {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

// lastDraw_ starts one interval in the past, so the first addDone draws at once.
Progress::Progress(Mode mode, std::size_t files)
    : enabled_(mode == Mode::On || (mode == Mode::Auto && sys::isTerminal(stderr))), files_(files),
      start_(Clock::now()), lastDraw_(start_ - kRedrawEvery)
{
}

Progress::~Progress() { clear(); }

void Progress::addTotal(double ms)
{
    std::lock_guard lock(mutex_);
    totalMs_ += std::max(ms, 0.0);
}

void Progress::addDone(double ms)
{
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    doneMs_ += ms;
    const auto now = Clock::now();
    if (now - lastDraw_ >= kRedrawEvery) drawLocked(now);
}

// Only counts; the new number shows with the next draw.
void Progress::fileDone()
{
    std::lock_guard lock(mutex_);
    ++filesDone_;
}

void Progress::clear()
{
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
    // Lets the next addDone redraw the erased bar without waiting.
    lastDraw_ = Clock::now() - kRedrawEvery;
}

void Progress::finish()
{
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    drawLocked(Clock::now());
    std::fputs("\n", stderr);
    drawn_ = false;
}

// The caller must hold mutex_.
void Progress::drawLocked(Clock::time_point now)
{
    lastDraw_ = now;
    // Without a total the bar stays at 0%, and the clamp covers more work done than announced.
    // With 45000 of 60000 ms the fraction is 0.75, which gives 22 filled cells, 8 dots and 75%.
    const double fraction = totalMs_ > 0 ? std::clamp(doneMs_ / totalMs_, 0.0, 1.0) : 0.0;
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    const double elapsedMs = std::chrono::duration<double, std::milli>(now - start_).count();
    std::string line = "\r[" + bar + "] " + std::to_string(static_cast<int>(fraction * 100)) + "%  " +
                       clockTime(doneMs_) + " / " + clockTime(totalMs_);
    if (elapsedMs > 0) {
        char speed[32];
        std::snprintf(speed, sizeof speed, "  %.1fx", doneMs_ / elapsedMs);
        line += speed;
    }
    if (files_ > 1) line += "  " + std::to_string(filesDone_) + "/" + std::to_string(files_) + " files";
    // The escape sequence erases what a longer previous line left behind.
    std::fputs((line + "\033[K").c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace orviaudio
