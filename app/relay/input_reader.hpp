#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>
#include <vector>

#include "relay/line_splitter.hpp"

namespace inkwarden {

/// Reads the relay's input as lines, blocking. Ends when the input ends or the output is closed:
/// a client that closed the output has nobody left to answer, so `outputClosed` is set then.
class InputReader {
public:
    InputReader(int input, int output, std::size_t maxLine, std::atomic<bool>& outputClosed)
        : input_(input), output_(output), splitter_(maxLine), outputClosed_(outputClosed) {}

    /// The next line; nothing once the input or the output has ended.
    std::optional<InputLine> next();

private:
    void fill();

    int input_;
    int output_;
    LineSplitter splitter_;
    std::atomic<bool>& outputClosed_;
    std::vector<InputLine> ready_;
    std::size_t taken_ = 0;
    std::array<char, 65536> chunk_{};
    bool ended_ = false;
};

}  // namespace inkwarden
