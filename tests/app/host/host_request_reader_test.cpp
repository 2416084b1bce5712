/*
 * Exercises HostRequestReader from outside: bytes go in through feed, which answers needMore,
 * complete or refused, and take hands over the parsed method, path, headers and body. Limits given
 * at construction bound the unterminated head, the body length and the number of header lines.
 * heldBytes reports how much the reader keeps, and takeContinueRequest says whether an interim 100
 * Continue is owed. Each case builds a fresh reader.
 */
#include "host/host_request_reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace inkwarden {
namespace {

using Status = HostRequestReader::Status;

TEST(HostRequestReaderTest, ReadsTheSameRequestWhereverTheBytesAreCut) {
    const std::string text = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:1\r\nContent-Length: 7\r\n\r\n{\"a\":1}";
    // Tries every split point, from nothing first to everything first; when the cut is at the end,
    // the second feed gets an empty view and must still report complete.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        SCOPED_TRACE(cut);
        HostRequestReader reader;
        auto first = reader.feed(std::string_view(text).substr(0, cut));
        EXPECT_EQ(first, cut == text.size() ? Status::complete : Status::needMore);
        EXPECT_EQ(reader.feed(std::string_view(text).substr(cut)), Status::complete);
        auto request = reader.take();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.path, "/mcp");
        // std::map orders the names, so Content-Length comes before Host whatever order they
        // arrived in.
        EXPECT_EQ(request.headers, (std::map<std::string, std::string>{{"Content-Length", "7"}, {"Host", "127.0.0.1:1"}}));
        EXPECT_EQ(request.body, "{\"a\":1}");
    }
}

TEST(HostRequestReaderTest, HoldsItsLimitsExactly) {
    HostRequestReader::Limits limits{.maxUnterminatedHeaderBytes = 20, .maxBodyBytes = 5};
    {
        HostRequestReader reader(limits);
        // Twenty bytes without a terminator sit exactly at the limit and are accepted; the
        // twenty-first makes the reader refuse.
        EXPECT_EQ(reader.feed(std::string(20, 'x')), Status::needMore);
        EXPECT_EQ(reader.feed("x"), Status::refused);
    }
    {
        // The terminator in a buffer already past the limit still counts.
        HostRequestReader reader(limits);
        EXPECT_EQ(reader.feed("GET / HTTP/1.1\r\nX: " + std::string(30, 'h') + "\r\n\r\n"), Status::complete);
    }
    struct Case {
        const char* length;
        Status status;
    };
    // With a body limit of 5, the lengths 5, +5 and " 5" leave a body to wait for, and 6 is
    // refused. -3, 5x and a number past 64 bits all give complete at once, as with no body.
    const Case cases[] = {{"5", Status::needMore}, {"6", Status::refused}, {"+5", Status::needMore},
                          {"-3", Status::complete}, {" 5", Status::needMore}, {"5x", Status::complete},
                          {"99999999999999999999", Status::complete}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        HostRequestReader reader(limits);
        EXPECT_EQ(reader.feed(std::string("POST / HTTP/1.1\r\nContent-Length: ") + c.length + "\r\n\r\n"), c.status);
    }
}

TEST(HostRequestReaderTest, AnEmptyBodyIsNoBody) {
    HostRequestReader reader;
    ASSERT_EQ(reader.feed("GET / HTTP/1.1\r\n\r\n"), Status::complete);
    EXPECT_EQ(reader.take().body, std::nullopt);
}

TEST(HostRequestReaderTest, AHeaderBlockOfManyLinesIsRefusedWithoutStoringThem) {
    auto lines = [](std::size_t count, std::string_view line) {
        std::string text = "POST / HTTP/1.1\r\n";
        for (std::size_t i = 0; i < count; ++i) text += line;
        return text + "\r\n";
    };
    HostRequestReader::Limits limits;
    // Header lines are counted, not stored fields: three fields pass, and a fourth line of any
    // kind refuses.
    limits.maxHeaderFields = 3;
    {
        HostRequestReader reader(limits);
        EXPECT_EQ(reader.feed(lines(3, "A: 1\r\n")), Status::complete);
    }
    {
        // Lines without a colon count too: each costs a look.
        HostRequestReader reader(limits);
        EXPECT_EQ(reader.feed(lines(4, "x\r\n")), Status::refused);
    }
    // Four megabytes of tiny, distinct lines: refused, and no field stored for them.
    std::string flood = "POST / HTTP/1.1\r\n";
    // Names 0, 1, 2 and so on are all distinct, so a later duplicate never overwrites an earlier
    // one; the text grows past 4,000,000 bytes and is refused under the default limits.
    for (int i = 0; flood.size() < 4000000; ++i) flood += std::to_string(i) + ":b\r\n";
    flood += "\r\n";
    HostRequestReader reader;
    EXPECT_EQ(reader.feed(flood), Status::refused);
    EXPECT_TRUE(reader.take().headers.empty());
}

TEST(HostRequestReaderTest, HoldsLittleMoreThanTheBodyOnceALargeHeaderBlockIsRead) {
    HostRequestReader reader;
    const std::string header = "POST / HTTP/1.1\r\nX: " + std::string(3000000, 'h') + "\r\nContent-Length: 10\r\n\r\n";
    ASSERT_EQ(reader.feed(header + "12345"), Status::needMore);
    // The header's value is held once; the three megabytes read into the buffer are given back.
    EXPECT_LT(reader.heldBytes(), 3000000u + 100000u);
    // At least the 3,000,000-byte value itself must still be held, so the upper bound leaves about
    // 100,000 bytes of slack for everything else.
    EXPECT_GE(reader.heldBytes(), 3000000u);
    ASSERT_EQ(reader.feed("67890"), Status::complete);
    EXPECT_EQ(reader.take().body, "1234567890");
}

TEST(HostRequestReaderTest, AsksForTheInterimAnswerOnlyWhileAnExpectedBodyIsStillToCome) {
    struct Case {
        const char* name;
        std::string bytes;
        bool asked;
    };
    // An interim answer is owed only when Expect is 100-continue (any letter case or spacing), a
    // nonzero length within the body limit is declared, and none of the body has arrived yet.
    // 4194305 is one byte over the default body limit.
    const Case cases[] = {
        {"BodyToCome", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", true},
        {"AnyLetterCase", "POST / HTTP/1.1\r\nexpect:  100-Continue \r\nContent-Length: 3\r\n\r\n", true},
        {"BodyAlreadyHere", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc", false},
        {"NoBody", "POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", false},
        {"NoExpectation", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n", false},
        {"OtherExpectation", "POST / HTTP/1.1\r\nExpect: something\r\nContent-Length: 3\r\n\r\n", false},
        {"BodyOverTheLimit", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4194305\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostRequestReader reader;
        reader.feed(c.bytes);
        EXPECT_EQ(reader.takeContinueRequest(), c.asked);
        EXPECT_FALSE(reader.takeContinueRequest());  // once only
    }
}

}  // namespace
}  // namespace inkwarden
