/*
 * Drives the host's exchange through HostHarness, mostly as raw HTTP/1.1 text sent with
 * exchangeRaw and, for streamed answers, through exchange.handle directly. The tests cover which
 * refusal wins and its exact body, and how a client's name is taken from the X-Inkwarden-Client
 * header or an initialize's clientInfo, cut to a bound and handed to the main thread. They also
 * cover token changes on restart, the initialize and tools/list answers, tool calls answered as
 * results, and calls that wait for a window, which are answered as an event stream the client can
 * abandon. Each test builds its own harness and calls start before sending, and main-thread state
 * is read through harness.main.run.
 */
#include "host/host_exchange.hpp"

#include "host_harness.hpp"
#include "platform/json/parse.hpp"
#include "signature/company_stamp.hpp"
#include "support/accented_text.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace inkwarden {
namespace {

using testing::bodyOf;
using testing::HostHarness;
using testing::testToken;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Headers that pass every check, with the token that the started harness accepts.
const Headers kGoodHeaders = {
    {"Authorization", "Bearer " + testToken()},
    {"Host", "127.0.0.1:47292"},
    {"Accept", "application/json, text/event-stream"},
    {"Content-Type", "application/json"},
};

// Writes the request line for /mcp, then the headers in order, then a Content-Length equal to the
// body's byte count, so an empty body sends Content-Length: 0.
std::string rawRequest(const std::string& body, const Headers& headers = kGoodHeaders, const std::string& method = "POST") {
    std::string text = method + " /mcp HTTP/1.1\r\n";
    for (const auto& [name, value] : headers) text += name + ": " + value + "\r\n";
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return text;
}

// Drops every header with this name and appends value if there is one, so nullopt leaves the
// header out entirely; nested calls edit several headers.
Headers with(Headers headers, const std::string& name, const std::optional<std::string>& value) {
    std::erase_if(headers, [&](const auto& header) { return header.first == name; });
    if (value) headers.emplace_back(name, *value);
    return headers;
}

// The first line of the answer, or all of it when there is no CRLF.
std::string statusLine(const std::string& answer) {
    return answer.substr(0, answer.find("\r\n"));
}

// A JSON-RPC error body with a null id; message is spliced in without escaping, so expected texts
// must already be JSON-escaped.
std::string error(int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","error":{"code":)" + std::to_string(code) + R"(,"message":")" + message + R"("},"id":null})";
}

// A tools/call with id 1, where arguments is raw JSON text.
std::string call(const std::string& tool, const std::string& arguments = "{}") {
    return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool + R"(","arguments":)" + arguments + "}}";
}

constexpr const char* kList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";

TEST(HostExchangeTest, RefusesInThePipelinesOrderWithExactBodies) {
    HostHarness harness;
    harness.start();
    // The one message given for a missing or wrong token, whatever way it is wrong.
    const std::string tokenRefusal =
        "Invalid Request: Missing or wrong access token. Copy the connection settings from Inkwarden's panel: click its "
        "tray icon, or start Inkwarden from the application menu where there is no tray.";
    struct Case {
        const char* name;
        std::string request;
        std::string status;
        std::string body;
    };
    // Cases named "A before B" break both checks and show which refusal wins: the method before
    // the token, an empty body before the token, and the token before the host. The token must
    // match exactly, so a lower-case scheme, a second blank or an extra character are all refused.
    const Case cases[] = {
        {"MethodBeforeToken", rawRequest(kList, with(kGoodHeaders, "Authorization", std::nullopt), "GET"),
         "HTTP/1.1 405 Method Not Allowed", error(-32600, "Invalid Request: Method Not Allowed")},
        {"BodyBeforeToken", rawRequest("", with(kGoodHeaders, "Authorization", "Bearer wrong")),
         "HTTP/1.1 400 Bad Request", error(-32700, "Parse error: Invalid JSON: Empty request body")},
        {"MissingToken", rawRequest(kList, with(kGoodHeaders, "Authorization", std::nullopt)), "HTTP/1.1 401 Unauthorized",
         error(-32600, tokenRefusal)},
        {"LowerCaseScheme", rawRequest(kList, with(kGoodHeaders, "Authorization", "bearer " + testToken())),
         "HTTP/1.1 401 Unauthorized", error(-32600, tokenRefusal)},
        {"TwoBlanksAfterScheme", rawRequest(kList, with(kGoodHeaders, "Authorization", "Bearer  " + testToken())),
         "HTTP/1.1 401 Unauthorized", error(-32600, tokenRefusal)},
        {"LongerToken", rawRequest(kList, with(kGoodHeaders, "Authorization", "Bearer " + testToken() + "2")),
         "HTTP/1.1 401 Unauthorized", error(-32600, tokenRefusal)},
        {"TokenBeforeHost", rawRequest(kList, with(with(kGoodHeaders, "Authorization", "Bearer x"), "Host", "evil.example")),
         "HTTP/1.1 401 Unauthorized", error(-32600, tokenRefusal)},
        {"Host", rawRequest(kList, with(kGoodHeaders, "Host", "evil.example:80")), "HTTP/1.1 421 Error",
         error(-32600, "Invalid Request: Misdirected Request: Host header not allowed")},
        {"Origin", rawRequest(kList, with(kGoodHeaders, "Origin", "http://evil.example")), "HTTP/1.1 403 Forbidden",
         error(-32600, "Invalid Request: Forbidden: Origin not allowed")},
        {"Accept", rawRequest(kList, with(kGoodHeaders, "Accept", "text/html")), "HTTP/1.1 406 Not Acceptable",
         error(-32600, "Invalid Request: Not Acceptable: Client must accept application\\/json")},
        {"ContentType", rawRequest(kList, with(kGoodHeaders, "Content-Type", "text/plain")),
         "HTTP/1.1 415 Unsupported Media Type",
         error(-32600, "Invalid Request: Unsupported Media Type: Content-Type must be application\\/json")},
        {"Version", rawRequest(kList, with(kGoodHeaders, "MCP-Protocol-Version", "1999-01-01")), "HTTP/1.1 400 Bad Request",
         error(-32600,
               "Invalid Request: Bad Request: Unsupported protocol version: 1999-01-01. Supported: 2024-11-05, "
               "2025-03-26, 2025-06-18, 2025-11-25")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = harness.exchangeRaw(c.request);
        EXPECT_EQ(statusLine(answer), c.status);
        // Bodies compare as bytes, so the escaped slashes in the expected messages must appear in
        // the answer too.
        EXPECT_EQ(bodyOf(answer), c.body);
        // No refusal carries WWW-Authenticate, and every answer carries this launch's id.
        EXPECT_EQ(answer.find("WWW-Authenticate"), std::string::npos);
        EXPECT_NE(answer.find("X-Inkwarden-Launch: " + MCPHost::launchID()), std::string::npos);
    }
    // Every path reaches the endpoint, and a notification is accepted.
    auto accepted = harness.exchangeRaw(rawRequest(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
    // A notification passes every check and is answered 202.
    EXPECT_EQ(statusLine(accepted), "HTTP/1.1 202 Accepted");
}

TEST(HostExchangeTest, TheClientHeaderCountsOnlyWithTheToken) {
    HostHarness harness;
    harness.start();
    // Reads the last client name through harness.main.run.
    auto lastClient = [&] { return harness.main.run([&] { return harness.status.lastClient(); }); };

    // A wrong token sent together with a client header: the header must be ignored, so no name is
    // noted and the settings still say no client has connected.
    auto refused = harness.exchangeRaw(
        rawRequest(kList, with(with(kGoodHeaders, "Authorization", "Bearer wrong"), "X-Inkwarden-Client", "Intruder")));
    EXPECT_EQ(statusLine(refused), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(lastClient(), std::nullopt);
    EXPECT_FALSE(harness.settings.hasConnectedClient());

    // Percent escapes in the header are decoded before the name is kept, and a named request marks
    // a client as connected.
    harness.exchangeRaw(rawRequest(kList, with(kGoodHeaders, "X-Inkwarden-Client", "Writer%20App%C3%A9")));
    EXPECT_EQ(lastClient(), "Writer App\xC3\xA9");
    EXPECT_TRUE(harness.settings.hasConnectedClient());

    // Each of these malformed escapes leaves the previously noted name in place.
    for (const char* bad : {"Bad%2", "Bad%zz", "%FF"}) {
        harness.exchangeRaw(rawRequest(kList, with(kGoodHeaders, "X-Inkwarden-Client", bad)));
        EXPECT_EQ(lastClient(), "Writer App\xC3\xA9") << bad;
    }

    // A client that initialises names itself by its title, else its name.
    harness.exchangeRaw(rawRequest(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"cli","title":"Shown Title","version":"1"}}})"));
    EXPECT_EQ(lastClient(), "Shown Title");
}

// Names the client by name only, with no title.
std::string initializeAs(const std::string& name) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":")" +
           name + R"(","version":"1"}}})";
}

// The windows and the panel show a client's name: it is cut to whole characters within the bounds
// of every text a client sends, never within a character, and a name with nothing left to show
// changes nothing.
TEST(HostExchangeTest, AClientsNameIsCutToWholeCharactersWithinTheBounds) {
    HostHarness harness;
    harness.start();
    auto lastClient = [&] { return harness.main.run([&] { return harness.status.lastClient(); }); };
    // A letter followed by a combining accent, so a byte-wise cut could fall inside a character.
    const std::string decomposed = "e\xCC\x81";  // one character, three bytes
    std::string manyDecomposed;
    // 2000 characters, 6000 bytes.
    for (int i = 0; i < 2000; ++i) manyDecomposed += decomposed;
    struct Case {
        const char* name;
        std::string request;
        std::optional<std::string> header;
        std::string shown;
    };
    // The cases share one harness and run in order. Names keep at most 4096 bytes: 5000 a's give
    // 4096, while 1365 three-byte characters fill 4095 and one more would reach 4098, so the cut
    // is at 4095. In the header case, "Writer " (7 bytes) plus 4089 b's makes 4096. The last case
    // expects the header case's name because the name it sends leaves nothing to show.
    const Case cases[] = {
        {"Plain", initializeAs("Claude"), std::nullopt, "Claude"},
        {"LongPlainName", initializeAs(std::string(5000, 'a')), std::nullopt, std::string(4096, 'a')},
        {"CutBetweenCharacters", initializeAs(manyDecomposed), std::nullopt, manyDecomposed.substr(0, 1365 * 3)},
        {"CutBeforeAPileOfAccents", initializeAs("Writer " + testing_support::accentedLetters(1, 40)), std::nullopt, "Writer "},
        {"InTheHeaderToo", kList, "Writer%20" + std::string(5000, 'b'), "Writer " + std::string(4089, 'b')},
        // 1.2 MB: each character is over the bound, so nothing is left and the last name stays.
        {"LettersUnderThousandsOfAccents", initializeAs(testing_support::accentedLetters(300, 2000)), std::nullopt, "Writer " + std::string(4089, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = c.header ? with(kGoodHeaders, "X-Inkwarden-Client", *c.header) : kGoodHeaders;
        // Every request succeeds, whatever happens to the name.
        EXPECT_EQ(statusLine(harness.exchangeRaw(rawRequest(c.request, headers))), "HTTP/1.1 200 OK");
        EXPECT_EQ(lastClient(), c.shown);
    }
}

/// Counts the jobs handed to the main thread, then hands them on.
class CountingMainThread final : public MainThread {
public:
    explicit CountingMainThread(MainThread& inner) : inner_(inner) {}
    // Counts first, then forwards the job unchanged; posts is atomic so the test can read it from
    // its own thread.
    void post(Job job) override {
        ++posts;
        inner_.post(std::move(job));
    }
    bool isCurrent() const override { return inner_.isCurrent(); }
    std::atomic<int> posts = 0;

private:
    MainThread& inner_;
};

TEST(HostExchangeTest, AClientNameReachesTheMainThreadOnlyWhenItChanges) {
    // The harness's handler calls through this pointer, which can only be set once counted exists;
    // counted needs the harness's status, writes and tools, so it is built after the harness, and
    // start must follow the assignment.
    HostExchange* exchange = nullptr;
    HostHarness harness(
        {}, [&](mcp::HTTPRequest request, std::string token) { return exchange->handle(std::move(request), std::move(token)); });
    CountingMainThread counting(harness.main);
    // A second exchange over the same parts, with every post to the main thread counted.
    HostExchange counted(counting, harness.status, *harness.writes, harness.tools);
    exchange = &counted;
    harness.start();
    auto lastClient = [&] { return harness.main.run([&] { return harness.status.lastClient(); }); };
    // Sends body with the given client header and expects success.
    const auto named = [&](const std::string& body, const char* client) {
        auto answer = harness.exchangeRaw(rawRequest(body, with(kGoodHeaders, "X-Inkwarden-Client", client)));
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    };

    // Three requests under one name post only once.
    for (int i = 0; i < 3; ++i) named(kList, "Claude");
    EXPECT_EQ(counting.posts.load(), 1);
    EXPECT_EQ(lastClient(), "Claude");
    // Settings that no longer say a client came (reset, or the file replaced) hear it again from
    // the same client, once.
    ASSERT_TRUE(harness.settingsWritten());
    // Clearing the connected flag makes the same name worth noting again, but only once across
    // three requests.
    harness.settings.setHasConnectedClient(false);
    for (int i = 0; i < 3; ++i) named(kList, "Claude");
    EXPECT_TRUE(harness.settings.hasConnectedClient());
    EXPECT_EQ(counting.posts.load(), 2);
    // A new name posts again, making 3.
    named(kList, "Other");
    EXPECT_EQ(counting.posts.load(), 3);
    EXPECT_EQ(lastClient(), "Other");
    // A client that initialises under another name changes it too, and the header's name then
    // counts as new again.
    named(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"cli","version":"1"}}})",
          "Other");
    // The clientInfo name wins over the header in the same request (post 4); the next request
    // named by header differs from "cli", which is post 5.
    EXPECT_EQ(lastClient(), "cli");
    named(kList, "Other");
    EXPECT_EQ(lastClient(), "Other");
    EXPECT_EQ(counting.posts.load(), 5);

    // A client that initialises under the name noted last has nothing new to note.
    named(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"Other","version":"1"}}})",
          "Other");
    // Header and clientInfo both give the name noted last, so nothing is posted.
    EXPECT_EQ(counting.posts.load(), 5);
}

TEST(HostExchangeTest, RestartWithANewTokenRefusesTheOldOne) {
    HostHarness harness;
    harness.start();
    EXPECT_EQ(statusLine(harness.exchangeRaw(rawRequest(kList))), "HTTP/1.1 200 OK");
    // The new token takes effect on the second start; after that the old test token gets 401 and
    // the new one 200.
    harness.settings.setToken("fresh");
    harness.start();
    EXPECT_EQ(statusLine(harness.exchangeRaw(rawRequest(kList))), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(statusLine(harness.exchangeRaw(rawRequest(kList, with(kGoodHeaders, "Authorization", "Bearer fresh")))),
              "HTTP/1.1 200 OK");
}

TEST(HostExchangeTest, InitializeNamesTheServerAndGivesTheInstructions) {
    HostHarness harness;
    harness.start();
    auto answer = harness.exchangeRaw(rawRequest(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"cli","version":"1"}}})"));
    // at throws if the answer has no result, which fails the test.
    auto result = platform::json::parse(bodyOf(answer)).at("result");
    EXPECT_EQ(result.at("serverInfo"), platform::json::parse(R"({"name":"inkwarden","title":"Inkwarden","version":"1.0.0"})"));
    EXPECT_EQ(result.at("capabilities"), platform::json::parse(R"({"tools":{"listChanged":true}})"));
    const std::string instructions(result.at("instructions").as_string());
    // The instructions are checked by their line count, opening, a middle sentence and ending, not
    // in full.
    EXPECT_EQ(std::count(instructions.begin(), instructions.end(), '\n'), 8);
    // 68 is the length of the expected opening.
    EXPECT_EQ(instructions.substr(0, 68), "Inkwarden lets you ask the user for a handwritten signature on their");
    EXPECT_TRUE(instructions.ends_with("\n\nSignatures are disposable: every request is drawn fresh, the files are deleted "
                                       "after ten minutes, and nothing is kept for reuse. Call discard_signatures once "
                                       "you've used them. Never reuse a signature for another document. If the user "
                                       "cancels, don't ask again unless they tell you to."));
    EXPECT_NE(instructions.find("on their computer. Nothing is signed without them"), std::string::npos);
}

TEST(HostExchangeTest, ToolsListIsTheCatalogByteForByte) {
    HostHarness harness;
    harness.start();
    // The fixture is the whole expected body, with {INBOX} wherever the inbox path appears.
    std::ifstream file(std::filesystem::path(INKWARDEN_TESTS_DIR) / "app" / "host" / "fixtures" / "tools_list.json");
    std::string fixture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An empty fixture would make the comparison below meaningless, so the test stops here
    // instead.
    ASSERT_FALSE(fixture.empty());
    // A cursor is ignored: the whole list comes back without a next cursor.
    auto body = bodyOf(harness.exchangeRaw(rawRequest(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})")));
    // The inbox path is spliced into two descriptions; it is where this process's catalog was built.
    auto description = std::string(platform::json::parse(body).at("result").at("tools").at(0).at("description").as_string());
    const std::string before = "first copy the file into ";
    // The path runs from just after before up to the text that follows it in the first tool's
    // description.
    auto start = description.find(before) + before.size();
    auto path = description.substr(start, description.find(" and pass that path as document_path") - start);
    EXPECT_EQ(path.front(), '/');
    // Either of two inbox path layouts is accepted.
    EXPECT_TRUE(path.ends_with("/inkwarden/inbox") || path.find("/inkwarden-") != std::string::npos) << path;
    // Replaces each 7-character {INBOX}, searching from the start each time.
    for (auto at = fixture.find("{INBOX}"); at != std::string::npos; at = fixture.find("{INBOX}")) fixture.replace(at, 7, path);
    EXPECT_EQ(body, fixture);
}

/// The tool result of a tools/call answer: its content and isError.
std::pair<boost::json::value, bool> toolResult(const std::string& answer) {
    auto result = platform::json::parse(bodyOf(answer)).at("result");
    // isError must be a boolean; as_bool throws otherwise.
    return {result.at("content"), result.at("isError").as_bool()};
}

TEST(HostExchangeTest, AnswersToolCallsWithoutInitializeAndToolFailuresAsResults) {
    HostHarness harness;
    harness.start();
    struct Case {
        const char* name;
        std::string tool;
        std::string text;
    };
    // No initialize is sent first, and both failures are answered 200 with isError set and the
    // message as the only text content.
    const Case cases[] = {
        {"UnknownTool", "Sign_Document", "Unknown tool Sign_Document"},
        {"ToolWithoutItsWindowYet", "request_stamp",
         "The tool request_stamp needs a window that this version of Inkwarden can't show yet."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = harness.exchangeRaw(rawRequest(call(c.tool)));
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
        auto [content, isError] = toolResult(answer);
        EXPECT_TRUE(isError);
        EXPECT_EQ(content, platform::json::parse(R"([{"type":"text","text":")" + c.text + R"("}])"));
    }
}

TEST(HostExchangeTest, GetCompanyProfileAnswersOverHTTP) {
    HostHarness harness;
    harness.start();
    // An unknown argument is ignored.
    auto answer = harness.exchangeRaw(rawRequest(call("get_company_profile", R"({"ignored":1})")));
    auto [content, isError] = toolResult(answer);
    EXPECT_FALSE(isError);
    // Keys sorted, slashes unescaped.
    EXPECT_EQ(std::string(content.at(0).at("text").as_string()),
              R"({"company_text":"","has_stamp":false,"inbox":")" + CompanyStamp::inbox(harness.watch).string() +
                  R"~(","version":"1.0.0 (1)"})~");

    // Surrounding blanks are trimmed from the company text, while the inner line break is kept.
    harness.settings.setCompanyText("  Alex Example\nDirector ");
    // Any saved bytes count as a stamp, even bytes that are not an image.
    harness.main.run([&] { CompanyStamp::save(harness.watch, "not even a png"); });
    auto profile = platform::json::parse(std::string(
        toolResult(harness.exchangeRaw(rawRequest(call("get_company_profile")))).first.at(0).at("text").as_string()));
    EXPECT_EQ(profile.at("company_text"), "Alex Example\nDirector");
    EXPECT_EQ(profile.at("has_stamp"), true);
}

TEST(HostExchangeTest, DiscardSignaturesDeletesTheFilesAndRecounts) {
    HostHarness harness;
    harness.start();
    // The store is read on the main thread.
    auto count = [&] { return harness.main.run([&] { return harness.signatures.count(); }); };
    harness.main.run([&] {
        // Two files of different kinds, and both are counted.
        harness.signatures.save("a", "signature", "png");
        harness.signatures.save("b", "stamp", "png");
    });
    EXPECT_EQ(count(), 2);
    auto [content, isError] = toolResult(harness.exchangeRaw(rawRequest(call("discard_signatures"))));
    EXPECT_FALSE(isError);
    EXPECT_EQ(std::string(content.at(0).at("text").as_string()), R"({"deleted":2})");
    EXPECT_EQ(count(), 0);
    // A second discard finds nothing and reports zero.
    auto again = toolResult(harness.exchangeRaw(rawRequest(call("discard_signatures"))));
    EXPECT_EQ(std::string(again.first.at(0).at("text").as_string()), R"({"deleted":0})");
    // The pending deletions find their files gone and only recount.
    harness.main.run([&] { harness.scheduler.advance(SignatureStore::kLifetime); });
    EXPECT_EQ(count(), 0);
}

/// A tools/call of request_stamp, taking JSON and event streams, with a progress token.
mcp::HTTPRequest waitingCall() {
    // Built as an mcp::HTTPRequest rather than raw text, so the test receives the response object
    // and can read its event stream; the progress notifications carry this progress token.
    return mcp::HTTPRequest{"POST",
                            {{"Authorization", "Bearer " + testToken()},
                             {"Host", "127.0.0.1:47292"},
                             {"Accept", "application/json, text/event-stream"},
                             {"Content-Type", "application/json"}},
                            R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"request_stamp",)"
                            R"("_meta":{"progressToken":"p/1"}}})",
                            std::string("/mcp")};
}

/// The harness with request_stamp opening a window that waits for the test's answer, and telling
/// whether its client left.
struct WindowHarness {
    HostHarness harness;
    // Receives the window's completion so the test can answer it; it is set once, when the window
    // opens.
    std::promise<MainThread::Done<std::string>> windowOpened;
    // Set when the caller leaves, just before the window completes with "gone".
    std::promise<void> callerGone;

    WindowHarness() {
        // A short keep-alive interval, so the first event arrives quickly.
        harness.exchange.keepAliveInterval = std::chrono::milliseconds(20);
        harness.tools.setHandler("request_stamp", [this](tool::Arguments, std::optional<std::string>)
                                                      -> boost::asio::awaitable<tool::Contents> {
            // The tool waits on the main thread until done is called, either by the test or
            // because the caller left.
            auto answer = co_await harness.main.async<std::string>([this](MainThread::Done<std::string> done) {
                // Registered before done is handed to the test, so a cancel right after the window
                // opens is still seen.
                MainThread::whenCallerGone([this, done] {
                    callerGone.set_value();
                    done("gone");
                });
                windowOpened.set_value(std::move(done));
            });
            co_return tool::Contents{mcp::Tool::Content::text(answer)};
        });
    }
};

// A call that opens a window is answered as an event stream from then on: a comment and the
// progress of the wait every while, then the answer as its one message.
TEST(HostExchangeTest, ACallWaitingForTheUserIsAnsweredAsAnEventStream) {
    WindowHarness windows;
    auto& harness = windows.harness;
    // The answer is already a stream while the window is still open and unanswered.
    auto response = *harness.run([&]() -> boost::asio::awaitable<std::optional<mcp::HTTPResponse>> {
        co_return co_await harness.exchange.handle(waitingCall(), testToken());
    });
    ASSERT_EQ(response.kind(), mcp::HTTPResponse::Kind::stream);
    auto events = *response.eventStream();
    // The first event holds a keep-alive comment and a progress notification with progress 1, with
    // its keys sorted.
    auto first = harness.run([&]() -> boost::asio::awaitable<std::optional<std::string>> { co_return co_await events.next(); });
    EXPECT_EQ(first, ": keep-alive\n\nevent: message\ndata: "
                     R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"message":"Waiting for the user",)"
                     R"("progress":1,"progressToken":"p/1"}})" "\n\n");
    // Blocks until the tool's window has opened.
    auto done = windows.windowOpened.get_future().get();
    // The answer is given on the main thread, as the window would give it.
    harness.main.run([&] { done("stamped"); });
    std::optional<std::string> last;
    // Drains the stream until next yields nothing; the last event must be the JSON-RPC result for
    // id 7.
    harness.run([&]() -> boost::asio::awaitable<void> {
        while (auto event = co_await events.next()) last = std::move(*event);
    });
    EXPECT_EQ(last, "event: message\ndata: "
                    R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"stamped","type":"text"}],"isError":false}})"
                    "\n\n");
}

// A client that leaves the stream abandons the call: its window gives way.
TEST(HostExchangeTest, LeavingTheStreamAbandonsTheCall) {
    WindowHarness windows;
    auto& harness = windows.harness;
    auto response = *harness.run([&]() -> boost::asio::awaitable<std::optional<mcp::HTTPResponse>> {
        co_return co_await harness.exchange.handle(waitingCall(), testToken());
    });
    ASSERT_EQ(response.kind(), mcp::HTTPResponse::Kind::stream);
    // Waits for the window before leaving, so there is a call to abandon.
    windows.windowOpened.get_future().get();
    harness.run([&]() -> boost::asio::awaitable<void> {
        // The cancel runs inside harness.run, like the rest of the exchange.
        response.eventStream()->cancel();
        co_return;
    });
    // The window must hear that its caller left; the twenty-second bound makes a hang fail the
    // test instead of blocking it.
    EXPECT_EQ(windows.callerGone.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
}  // namespace inkwarden
