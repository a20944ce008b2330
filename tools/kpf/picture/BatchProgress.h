#pragma once

// What a run of pictures shows while it works: a progress bar, and each picture's line in the
// order of the inputs whatever order the pictures finish in.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace kpf {

// A bar on standard error, for a terminal and a run large enough to take a while: the share of
// the rows of one picture, or of the pictures of a batch with their count and the pixels done.
class ProgressBar {
public:
    explicit ProgressBar(std::size_t pictures);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // A picture of `pixels` starts.
    void Start(std::uint64_t pixels);
    // `pixels` more are written; `fraction` of the picture (one picture only) is done.
    void Advance(std::uint64_t pixels, double fraction);
    void Finished();
    // Clears the bar for a line of the report; it comes back with the next change.
    void Interrupt();

private:
    void Draw(int percent);

    static constexpr std::uint64_t kMinPixels = 4'000'000;
    static constexpr int kWidth = 40;
    std::mutex mutex_;
    std::size_t pictures_;
    bool terminal_;
    bool shown_ = false;
    std::size_t done_ = 0;
    std::uint64_t pixels_ = 0;
    int percent_ = -1;
};

// What a run says, in the order of its inputs whatever order the pictures finish in: each
// picture's line on standard output, or its error on standard error.
class OrderedReport {
public:
    OrderedReport(std::size_t count, ProgressBar& bar) : entries_(count), bar_(bar) {}
    enum class Kind { Result, StreamResult, Error }; // StreamResult: standard output is the picture
    void Done(std::size_t index, std::string line, Kind kind);
    // Diagnostics of a picture (notes) while others may be writing theirs.
    std::mutex& mutex() { return mutex_; }

private:
    struct Entry {
        std::string line;
        Kind kind = Kind::Result;
        bool ready = false;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    ProgressBar& bar_;
    std::size_t next_ = 0;
};

} // namespace kpf
