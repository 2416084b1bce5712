/*
 * Checks ReplyReader, which parses an HTTP answer fed to it in pieces. It covers a body bounded by
 * Content-Length, chunked, or running to the close, plus the launch header and size limits. Errors
 * come out as runtime_error, and event stream messages are handed out as they arrive. Answers are
 * cut at every byte, so the result must not depend on how the bytes arrive.
 */
#include "relay/reply_reader.hpp"

#include <functional>
#include <stdexcept>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace inkwarden {
namespace {

/// Feeds `pieces` in order and finishes, as after a close when `closed`; the reply, or the
/// error's text.
std::variant<RelayReply, std::string> readPieces(const std::vector<std::string_view>& pieces, bool closed,
                                                 ReplyReader::Limits limits = {}) {
    // Only the last feed's result decides completeness; an answer not yet complete on an open
    // connection is reported as "incomplete" without calling finish.
    try {
        ReplyReader reader(limits);
        bool complete = false;
        for (auto piece : pieces) complete = reader.feed(piece);
        if (!complete && !closed) return std::string("incomplete");
        return reader.finish(closed);
    } catch (const std::runtime_error& error) {
        return std::string(error.what());
    }
}

// An ordinary reply: not an event stream and with no event messages.
RelayReply reply(int status, std::string body, std::optional<std::string> launch = std::nullopt) {
    return RelayReply{status, std::move(body), std::move(launch), false, {}};
}

TEST(ReplyReaderTest, ReadsAnAnswerCutAtEveryByte) {
    struct Case {
        const char* name;
        std::string bytes;
        bool closed;  // the connection closes after the bytes
        std::variant<RelayReply, std::string> expected;
    };
    // The launch header is matched in lower case here and in mixed case in the stream test, and
    // its value loses the spaces around it. Bytes past Content-Length are ignored and chunks are
    // joined. With neither length nor chunks the body lasts until the close, so an open connection
    // leaves it incomplete. A close before the declared length or inside the head is an error.
    const Case cases[] = {
        {"Length", "HTTP/1.1 200 OK\r\nx-inkwarden-launch:  L1 \r\nContent-Length: 4\r\n\r\n{\"a\"ignored", false,
         reply(200, "{\"a\"", "L1")},
        {"Empty202", "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\n\r\n", false, reply(202, "")},
        {"Chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n{\"a\r\n2\r\n\":\r\n0\r\n\r\n", false,
         reply(200, "{\"a\":")},
        {"UntilTheClose", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>\n</html>\n", true,
         reply(200, "<html>\n</html>\n")},
        {"UntilTheCloseStillOpen", "HTTP/1.0 200 OK\r\n\r\n<html>", false, std::string("incomplete")},
        {"CutInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{}", true,
         std::string("The connection was lost before the answer was complete")},
        {"CutInTheHead", "HTTP/1.1 200 OK\r\nContent-Len", true,
         std::string("The connection was lost before the answer was complete")},
        {"NoHTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", true, std::string("no HTTP")},
    };
    for (const auto& c : cases) {
        for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
            SCOPED_TRACE(std::string(c.name) + " cut at " + std::to_string(cut));
            std::string_view bytes = c.bytes;
            auto got = readPieces({bytes.substr(0, cut), bytes.substr(cut)}, c.closed);
            // For the answer that is not HTTP, only the start of the error text is compared.
            if (auto* text = std::get_if<std::string>(&c.expected); text && *text == "no HTTP") {
                ASSERT_TRUE(std::holds_alternative<std::string>(got));
                EXPECT_TRUE(std::get<std::string>(got).starts_with("The answer is no HTTP/1.1")) << std::get<std::string>(got);
            } else {
                EXPECT_EQ(got, c.expected);
            }
        }
    }
}

// An 11-byte body passes a limit of 11 and fails one of 10; a head of over 200 bytes against a
// 100-byte head limit gives the same error text as a body that is too large.
TEST(ReplyReaderTest, RefusesAnswersPastItsLimits) {
    using Result = std::variant<RelayReply, std::string>;
    const Result tooLarge = std::string("The answer is larger than the relay reads");
    const std::string big = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n01234567890";
    EXPECT_EQ(readPieces({big}, false, {.maxBodyBytes = 10}), tooLarge);
    EXPECT_EQ(readPieces({big}, false, {.maxBodyBytes = 11}), Result(reply(200, "01234567890")));
    const std::string longHead = "HTTP/1.1 200 OK\r\nX: " + std::string(200, 'x') + "\r\n\r\n";
    EXPECT_EQ(readPieces({longHead}, true, {.maxHeadBytes = 100}), tooLarge);
}


// A call that waits for the user is answered as an event stream: its progress reaches the client
// as it comes, the answer at the end, wherever the bytes are cut.
TEST(ReplyReaderTest, ReadsAnEventStreamMessageByMessageAsItArrives) {
    const std::string progress = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":15}})";
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nX-Inkwarden-Launch: L\r\n"
                             "Connection: close\r\n\r\n";
    const std::string first = ": waiting for the user\n\nevent: message\ndata: " + progress + "\n\n";
    const std::string stream = head + first + ": waiting\r\n\r\nevent: other\ndata: x\n\nevent: message\ndata: {\"id\":1,"
                               "\ndata: \"jsonrpc\":\"2.0\",\"result\":{}}\n\n";
    // The two data lines of the last message event make one message, joined by a line feed.
    const std::string joined = "{\"id\":1,\n\"jsonrpc\":\"2.0\",\"result\":{}}";
    // The stream never reports complete. Comment lines are skipped, events other than message are
    // dropped, and the body stays empty.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        ReplyReader reader({});
        std::vector<std::string> messages;
        // Once the cut lies past the first event, the first piece already holds the whole progress
        // message, so takeMessages must give it before the stream ends.
        for (auto piece : {std::string_view(stream).substr(0, cut), std::string_view(stream).substr(cut)}) {
            EXPECT_FALSE(reader.feed(piece));
            for (auto& message : reader.takeMessages()) messages.push_back(std::move(message));
            // The progress is out before the stream ends.
            if (cut >= head.size() + first.size() && messages.empty()) ADD_FAILURE() << "the progress waited";
        }
        auto reply = reader.finish(true);
        EXPECT_TRUE(reply.eventStream);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.launch, "L");
        EXPECT_EQ(reply.body, "");
        // Messages not taken before finish are left in its events, so both together must give the
        // progress and then the answer.
        for (auto& message : reply.events) messages.push_back(std::move(message));
        EXPECT_EQ(messages, (std::vector<std::string>{progress, joined}));
    }
}

}  // namespace
}  // namespace inkwarden
