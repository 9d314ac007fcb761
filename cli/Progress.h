// A progress bar on stderr for long work, drawn only when stderr is a terminal and the work
// has already taken a while.
#pragma once
#include <chrono>

namespace orviaudio {

class Progress {
public:
    // total: the amount of work in any unit (0 or less: unknown).
    explicit Progress(double total);
    ~Progress();  // clears the bar
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void update(double done);

private:
    using Clock = std::chrono::steady_clock;
    void draw(double done);

    double total_;
    bool enabled_;
    bool drawn_ = false;
    Clock::time_point start_, lastDraw_;
};

}  // namespace orviaudio
