/*
 * Spreads the inputs over worker threads that take the next index from a shared counter and leave
 * a finished report in the slot of that index. A separate printer waits for the slots in input
 * order, so a slow early file holds back the output of later ones but not their work. One mutex
 * guards the slots, and a condition variable tells the printer of each new report. With one job or
 * at most one input, everything runs on the calling thread.
 */
#include "Batch.h"

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <thread>

#include <orvi/AudioFile4.h>

#include "Args.h"
#include "Host.h"

namespace orviaudio {
namespace {

// Formats twice: first without a buffer to learn the length, then into the string. The first pass
// uses a copy because vsnprintf consumes its argument list. The extra byte is for the terminating
// zero and is cut off again.
void appendFormatted(std::string& to, const char* format, std::va_list args)
{
    std::va_list copy;
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (size <= 0) return;
    const std::size_t at = to.size();
    to.resize(at + static_cast<std::size_t>(size) + 1);
    std::vsnprintf(to.data() + at, static_cast<std::size_t>(size) + 1, format, args);
    to.resize(at + static_cast<std::size_t>(size));
}

struct Slot {
    JobReport report;
    bool finished = false;
};

}  // namespace

void JobReport::print(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    appendFormatted(out, format, args);
    va_end(args);
}

void JobReport::warn(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    appendFormatted(err, format, args);
    va_end(args);
}

void JobReport::fail(const std::string& text)
{
    err += "orviaudio: " + text + "\n";
    failed = true;
}

BatchOutcome runBatch(const std::vector<std::string>& inputs, int jobs, const JobWork& work,
                      const std::function<void()>& beforePrint)
{
    std::vector<Slot> slots(inputs.size());
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};

    // An exception turns into a failed report for this input, keeping what the work had already
    // written, and the other inputs go on.
    auto runOne = [&](std::size_t i) {
        JobReport report;
        try {
            work(i, inputs[i], report);
        } catch (const std::exception& e) {
            report.fail(inputs[i] + ": " + e.what());
        }
        return report;
    };
    auto worker = [&] {
        ComApartment apartment;
        for (std::size_t i; (i = next++) < inputs.size();) {
            JobReport report = runOne(i);
            std::lock_guard lock(mutex);
            slots[i].report = std::move(report);
            slots[i].finished = true;
            finished.notify_all();
        }
    };

    // Never more threads than inputs: 8 jobs for 3 files give 3. No inputs give 0, which takes the
    // serial path below and returns an empty outcome.
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(std::max(jobs, 1)), inputs.size());
    BatchOutcome outcome;
    auto print = [&](JobReport& report) {
        if (beforePrint) beforePrint();
        std::fputs(report.out.c_str(), stdout);
        std::fflush(stdout);
        std::fputs(report.err.c_str(), stderr);
        ++(report.failed ? outcome.failed : outcome.done);
    };
    // One job runs each file here and prints it when done: no thread to start.
    if (threads <= 1) {
        ComApartment apartment;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            JobReport report = runOne(i);
            print(report);
        }
        return outcome;
    }
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread is a worker too.
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    auto printInOrder = [&] {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            JobReport report;
            {
                std::unique_lock lock(mutex);
                finished.wait(lock, [&] { return slots[i].finished; });
                report = std::move(slots[i].report);
            }
            print(report);
        }
    };
    std::thread printer(printInOrder);
    worker();
    for (auto& thread : pool) thread.join();
    // The printer alone changes the outcome, so it may be read only after this join.
    printer.join();
    return outcome;
}

void printSummary(const BatchOutcome& outcome, std::size_t inputs, const char* verb)
{
    if (inputs < 2) return;
    std::fprintf(stderr, "orviaudio: %zu files: %zu %s, %zu failed\n", inputs, outcome.done, verb, outcome.failed);
}

std::optional<int> parseJobs(const std::string& text)
{
    const auto n = parseInteger(text);
    if (!n || *n < 0 || *n > 256) return std::nullopt;
    // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
    if (*n == 0) return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(*n);
}

}  // namespace orviaudio
