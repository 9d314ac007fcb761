#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace orviaudio {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;

}  // namespace

Progress::Progress(double total) : total_(total), enabled_(total > 0 && ::isatty(STDERR_FILENO) == 1),
    start_(Clock::now()), lastDraw_(start_)
{
}

Progress::~Progress()
{
    if (drawn_) std::fputs("\r\033[K", stderr);
}

void Progress::update(double done)
{
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - start_ < kQuietStart || (drawn_ && now - lastDraw_ < kRedrawEvery)) return;
    lastDraw_ = now;
    draw(done);
}

void Progress::draw(double done)
{
    const double fraction = std::clamp(done / total_, 0.0, 1.0);
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), ' ');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), static_cast<int>(fraction * 100));
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace orviaudio
