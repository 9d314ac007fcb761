// A progress bar on stderr for decode and convert: position, total and speed as a multiple
// of real time, with the count of files when there are several. Drawn when stderr is a
// terminal (or when forced), never more often than every 100 ms; safe to feed from several
// threads.
#pragma once
#include <chrono>
#include <mutex>

namespace orviaudio {

class Progress {
public:
    enum class Mode { Auto, On, Off };
    Progress(Mode mode, std::size_t files);
    ~Progress();  // clears a bar left unfinished
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // The length of audio a file brings, once it is known.
    void addTotal(double ms);
    // Audio done since the last call.
    void addDone(double ms);
    void fileDone();
    // Takes the bar off the line, so that other text can be printed.
    void clear();
    // Draws the bar as it ends and leaves it on its line.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void drawLocked(Clock::time_point now);

    std::mutex mutex_;
    bool enabled_;
    std::size_t files_, filesDone_ = 0;
    double totalMs_ = 0, doneMs_ = 0;
    bool drawn_ = false;
    Clock::time_point start_, lastDraw_;
};

}  // namespace orviaudio
