// Runs one piece of work per input file on up to N threads and prints what each wrote in the
// order of the inputs, whatever order they finish in; then a summary line when there were
// several. Each piece makes its own objects, so files never share one.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orviaudio {

// What the work for one input says: text for stdout and stderr, and whether it failed.
struct JobReport {
    std::string out, err;
    bool failed = false;

    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "orviaudio: <text>" on stderr; marks the job failed.
    void fail(const std::string& text);
};

struct BatchOutcome {
    std::size_t done = 0, failed = 0;
    // 0 when every input succeeded, else 1.
    int status() const { return failed == 0 ? 0 : 1; }
};

// Before each report is printed, `beforePrint` runs (the progress bar clears itself there).
using JobWork = std::function<void(std::size_t index, const std::string& input, JobReport& report)>;
BatchOutcome runBatch(const std::vector<std::string>& inputs, int jobs, const JobWork& work,
                      const std::function<void()>& beforePrint = {});

// "orviaudio: 3 files: 2 <verb>, 1 failed" on stderr when there were several inputs.
void printSummary(const BatchOutcome& outcome, std::size_t inputs, const char* verb);

// The number of jobs that --jobs asks for: a count from 1, or 0 for one per processor.
// None when the text is not one.
std::optional<int> parseJobs(const std::string& text);

}  // namespace orviaudio
