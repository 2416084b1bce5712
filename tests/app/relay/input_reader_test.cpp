#include "relay/input_reader.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace inkwarden {
namespace {

struct Pipe {
    int ends[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    int read() const { return ends[0]; }
    int write() const { return ends[1]; }
    void closeRead() {
        if (ends[0] >= 0) ::close(std::exchange(ends[0], -1));
    }
    void closeWrite() {
        if (ends[1] >= 0) ::close(std::exchange(ends[1], -1));
    }
};

TEST(InputReaderTest, GivesEveryLineAsItArrivesThenEndsWithTheInput) {
    Pipe input, output;
    std::atomic<bool> outputClosed = false;
    InputReader reader(input.read(), output.write(), 64, outputClosed);
    // Lines split across writes, one still waiting for its end when the input closes.
    std::thread writer([&] {
        for (std::string_view piece : {"{\"id\":1}\n{\"id\"", ":2}\r\n", "last"}) {
            EXPECT_EQ(::write(input.write(), piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
            // Each piece is read on its own: the next goes once the reader has taken this one.
            int unread = 0;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                 ::ioctl(input.read(), FIONREAD, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_EQ(unread, 0);
        }
        input.closeWrite();
    });
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(line->text);
    writer.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"id\":1}", "{\"id\":2}", "last"}));
    EXPECT_FALSE(outputClosed);
    EXPECT_FALSE(reader.next());
}

TEST(InputReaderTest, EndsWhenTheOutputsReaderHasGoneThoughTheInputStaysOpen) {
    Pipe input, output;
    std::atomic<bool> outputClosed = false;
    InputReader reader(input.read(), output.write(), 64, outputClosed);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        output.closeRead();
    });
    // Blocks until the client closes its end of the output, then reads nothing more.
    EXPECT_FALSE(reader.next());
    closer.join();
    EXPECT_TRUE(outputClosed);
    ASSERT_EQ(::write(input.write(), "unread\n", 7), 7);
    EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace inkwarden
