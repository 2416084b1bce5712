#include "state/app_settings.hpp"

#include "platform/json/parse.hpp"
#include "support/child_process.hpp"
#include "support/test_settings.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <iterator>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace inkwarden {
namespace {

using testing_support::TemporarySettings;

void storeRaw(const AppSettings& settings, const std::string& json) {
    auto path = settings.file().path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << json;
}

/// Where `settings` are, on a disk too full to write anything.
AppSettings::Place fullDisk(const AppSettings& settings) {
    auto place = testing_support::settingsIn(settings.file().path().parent_path().parent_path());
    place.writer = [](const std::filesystem::path& path, std::string_view) {
        throw std::system_error(ENOSPC, std::generic_category(), path.string());
    };
    return place;
}

TEST(AppSettingsTest, EndpointUsesTheStoredPortOrTheDefault) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    struct Case {
        const char* stored;
        const char* endpoint;
    };
    const Case cases[] = {
        {"{}", "http://127.0.0.1:47292/mcp"},
        {R"({"port":0})", "http://127.0.0.1:47292/mcp"},
        {R"({"port":8080})", "http://127.0.0.1:8080/mcp"},
        {R"({"port":"8081"})", "http://127.0.0.1:8081/mcp"},
        {R"({"port":"eighty"})", "http://127.0.0.1:47292/mcp"},
        {R"({"port":[1]})", "http://127.0.0.1:47292/mcp"},
        {R"(not json)", "http://127.0.0.1:47292/mcp"},
        {R"({"port":70000})", "http://127.0.0.1:70000/mcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        storeRaw(settings, c.stored);
        EXPECT_EQ(settings.endpoint(), c.endpoint);
    }
}

TEST(AppSettingsTest, TokenIsMadeOnceAndStoredAsTheSettingsKeepIt) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    auto token = settings.token();
    EXPECT_EQ(token.size(), 48u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(settings.token(), token);
    EXPECT_NE(AppSettings::randomToken(), token);
    // Other keys survive token writes; an empty stored token is returned as it is.
    settings.setHasSeenWelcome(true);
    settings.setToken("");
    EXPECT_EQ(settings.token(), "");
    EXPECT_TRUE(settings.hasSeenWelcome());
}

TEST(AppSettingsTest, ConcurrentFirstReadsInTwoProcessesAgreeOnOneToken) {
    for (int round = 0; round < 10; ++round) {
        // Each waits for the other's write as long as a busy disk takes to sync it.
        testing_support::TemporaryFolder folder;
        testing_support::OwnSettings sandbox(folder.path(), std::chrono::seconds(30));
        auto& settings = sandbox.settings;
        int pipes[2];
        ASSERT_EQ(::pipe(pipes), 0);
        std::vector<testing_support::ChildProcess> children;
        for (int i = 0; i < 2; ++i) {
            children.push_back(testing_support::ChildProcess::fork([&] {
                auto token = settings.token() + "\n";
                (void)!::write(pipes[1], token.data(), token.size());
                return 0;
            }));
            ASSERT_TRUE(children.back().started()) << children.back().failure();
        }
        ::close(pipes[1]);
        std::string output;
        char buffer[256];
        for (ssize_t got; (got = ::read(pipes[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
        ::close(pipes[0]);
        for (auto& child : children) child.wait(std::chrono::seconds(20));
        ASSERT_EQ(output.size(), 2 * 49u);
        EXPECT_EQ(output.substr(0, 49), output.substr(49)) << "round " << round;
        EXPECT_EQ(settings.token() + "\n", output.substr(0, 49));
    }
}

TEST(AppSettingsTest, CompanyTextIsTrimmedCutToSixLinesAndThreeHundredCharacters) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    struct Case {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const std::string accented = "e\xCC\x81";  // e and a combining acute: one character
    const Case cases[] = {
        {"InnerEmptyLineKept", "  A\nB\n\nD\n  ", "A\nB\n\nD"},
        {"EightLinesKeepSix", "1\n2\n3\n4\n5\n6\n7\n8", "1\n2\n3\n4\n5\n6"},
        {"LongLineKeepsThreeHundred", std::string(400, 'x'), std::string(300, 'x')},
        {"GraphemesCountOnce", [&] {
             std::string s;
             for (int i = 0; i < 301; ++i) s += accented;
             return s;
         }(),
         [&] {
             std::string s;
             for (int i = 0; i < 300; ++i) s += accented;
             return s;
         }()},
        {"CRLFIsNoLineFeed", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng", "a\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng"},
        {"UnicodeSpacesTrimmed", "\xC2\xA0\xE2\x80\x83" "Name\xE3\x80\x80", "Name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.setCompanyText(c.stored);
        EXPECT_EQ(settings.companyText(), c.expected);
    }
    storeRaw(settings, R"({"companyText":5})");
    EXPECT_EQ(settings.companyText(), "");
}

TEST(AppSettingsTest, WritesAreAtomicFilesAndTellTheObservers) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    std::vector<std::string> keys;
    settings.observe([&keys](std::string_view key) { keys.emplace_back(key); });
    settings.setLastUpdateCheck(1700000000.5);
    settings.setHasConnectedClient(true);
    EXPECT_EQ(settings.lastUpdateCheck(), 1700000000.5);
    EXPECT_TRUE(settings.hasConnectedClient());
    EXPECT_EQ(keys, (std::vector<std::string>{"lastUpdateCheck", "hasConnectedClient"}));
    // No temporary files are left beside the settings.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(settings.file().path().parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.lock"}));
}

TEST(AppSettingsTest, NoTokenIsHandedOutThatIsNotStored) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    storeRaw(settings, R"({"port":8080})");
    // The file cannot be locked for writing: a folder stands where its lock file goes.
    auto lock = settings.file().path();
    lock += ".lock";
    std::filesystem::create_directory(lock);
    for (int i = 0; i < 2; ++i) {
        try {
            auto token = settings.token();
            ADD_FAILURE() << "handed out " << token;
        } catch (const std::system_error& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("The access token couldn't be saved: ")) << error.what();
        }
    }
    std::filesystem::remove(lock);
    // A full disk: the system's words said once, after the file's name.
    AppSettings onAFullDisk(fullDisk(settings), sandbox.watch);
    try {
        auto token = onAFullDisk.token();
        ADD_FAILURE() << "handed out " << token;
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
        EXPECT_EQ(std::string(error.what()), "The access token couldn't be saved: " + settings.file().path().string() +
                                                 ": No space left on device");
    }
    const auto token = settings.token();
    EXPECT_EQ(settings.token(), token);
    EXPECT_EQ(settings.port(), 8080);
}

TEST(AppSettingsTest, LeftoverTemporaryFilesAreRemovedAndNothingElse) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    settings.setHasSeenWelcome(true);
    const auto folder = settings.file().path().parent_path();
    for (const char* name : {".3f2a11c0-9b1e.tmp", ".3F2A11C0-9B1E.tmp", ".3f2a11c0-9b1.tmp", ".3f2a11c0-9b1ez.tmp",
                             "settings.json.3F2A-11.tmp", "other.json.1.tmp", "settings.json.bak"})
        std::ofstream(folder / name) << R"({"token":"leaked"})";
    settings.file().removeLeftovers();
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.lock", ".3f2a11c0-9b1.tmp", ".3f2a11c0-9b1ez.tmp",
                                            "settings.json.3F2A-11.tmp", "other.json.1.tmp", "settings.json.bak"}));
    EXPECT_TRUE(settings.hasSeenWelcome());
}

// The temporary file of a write holds the whole settings, token included: one left by a writer
// that died midway is gone after the next start.
TEST(AppSettingsTest, AWriterKilledMidwayLeavesNothingAfterTheNextStart) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    settings.setCompanyText("ACME");
    const auto before = settings.token();
    const auto folder = settings.file().path().parent_path();
    // Killed by the file-size limit while writing the temporary file, before the rename.
    const auto writeAndDie = [&settings] {
        const rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        settings.setCompanyText(std::string(64 * 1024, 'x'));
        ::_exit(0);
    };
    EXPECT_EXIT(writeAndDie(), testing::KilledBySignal(SIGXFSZ), "");
    auto leftovers = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
        names.erase("settings.json");
        names.erase("settings.json.lock");
        return names;
    };
    ASSERT_EQ(leftovers().size(), 1u) << "the killed write left its temporary file";

    EXPECT_EQ(settings.prepareForStart(), std::nullopt);
    EXPECT_EQ(leftovers(), std::set<std::string>{});
    EXPECT_EQ(settings.companyText(), "ACME");
    EXPECT_EQ(settings.token(), before);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A hand edit gone wrong must not cost the user the rest of their settings: nothing writes over
// the file, and the application, at start, keeps it aside and starts from the defaults.
TEST(AppSettingsTest, ADamagedFileIsNeverWrittenOverAndIsKeptAsideAtStart) {
    // A valid object of `size` bytes.
    auto objectOfSize = [](std::uintmax_t size) {
        std::string text = R"({"port":8080,"companyText":""})";
        text.insert(text.size() - 2, size - text.size(), 'x');
        return text;
    };
    struct Case {
        const char* name;
        std::string damaged;
        const char* why;
    };
    const Case cases[] = {
        {"TrailingComma", R"({"companyText":"ACME\nMain Street 1","port":8080,})", "it holds no JSON object"},
        {"Array", R"(["port",8080])", "it holds no JSON object"},
        {"String", "\"text\"", "it holds no JSON object"},
        {"CutShort", "{\"token\":\"abc", "it holds no JSON object"},
        // Nothing past the bound is read, whatever it holds.
        {"PastTheBound", objectOfSize(kMaxSettingsFileBytes + 1), "it is larger than the 1 MiB Inkwarden reads"},
    };
    for (const auto& [name, damaged, why] : cases) {
        SCOPED_TRACE(name);
        TemporarySettings sandbox;
        auto& settings = sandbox.settings;
        storeRaw(settings, damaged);
        const auto path = settings.file().path();
        EXPECT_EQ(settings.port(), AppSettings::kDefaultPort);
        EXPECT_THROW(settings.setHasSeenWelcome(true), DamagedSettingsFile);
        try {
            settings.token();
            ADD_FAILURE() << "a token was made";
        } catch (const DamagedSettingsFile& error) {
            EXPECT_NE(std::string(error.what()).find("is damaged (" + std::string(why) + ")"), std::string::npos)
                << error.what();
            EXPECT_NE(std::string(error.what()).find(path.string()), std::string::npos) << error.what();
        }
        EXPECT_EQ(fileText(path), damaged);

        const auto aside = settings.prepareForStart();
        ASSERT_TRUE(aside.has_value());
        EXPECT_EQ(aside->parent_path(), path.parent_path());
        EXPECT_TRUE(aside->filename().string().starts_with("settings.json.damaged-")) << *aside;
        EXPECT_EQ(fileText(*aside), damaged);
        EXPECT_EQ(std::filesystem::status(*aside).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        EXPECT_EQ(platform::json::parse(fileText(path)), boost::json::object()) << "the defaults in its place";
        // From the defaults on: a new token is stored, and the kept file is left alone.
        EXPECT_EQ(settings.token().size(), 48u);
        EXPECT_EQ(fileText(*aside), damaged);
        EXPECT_EQ(settings.prepareForStart(), std::nullopt);
    }
    {
        // A file at the bound is read.
        TemporarySettings sandbox;
        storeRaw(sandbox.settings, objectOfSize(kMaxSettingsFileBytes));
        EXPECT_EQ(sandbox.settings.port(), 8080);
        EXPECT_NO_THROW(sandbox.settings.checkUsable());
    }
    // Nothing can be written (a full disk): the damaged file stays where it is, and nothing is kept
    // aside that would leave the settings missing.
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    storeRaw(settings, R"({"port":8080,)");
    EXPECT_THROW(AppSettings(fullDisk(settings), sandbox.watch).prepareForStart(), std::system_error);
    EXPECT_EQ(fileText(settings.file().path()), R"({"port":8080,)");
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(settings.file().path().parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.lock"}));
}

// Nothing is written that the next read would take for a damaged file: a change past the bound
// is refused, the file stays as it was and nothing is set aside.
TEST(AppSettingsTest, AChangePastTheReadBoundIsRefusedAndTheFileKept) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    const auto path = settings.file().path();
    settings.setCompanyText(std::string(1000, 'x'));
    const auto overhead = std::filesystem::file_size(path) - 1000;
    // The largest text the file holds: the file is then exactly at the bound, and read.
    const auto largest = std::string(kMaxSettingsFileBytes - overhead, 'y');
    settings.setCompanyText(largest);
    EXPECT_EQ(std::filesystem::file_size(path), kMaxSettingsFileBytes);
    EXPECT_NO_THROW(settings.checkUsable());
    EXPECT_EQ(settings.prepareForStart(), std::nullopt);

    const auto before = fileText(path);
    // 300 characters, each an "e" with 2,000 combining accents: 1.2 MB.
    std::string accented;
    for (int i = 0; i < 300; ++i) {
        accented += 'e';
        for (int j = 0; j < 2000; ++j) accented += "\xCC\x81";
    }
    for (const auto& text : {largest + "y", accented}) {
        try {
            settings.setCompanyText(text);
            ADD_FAILURE() << "a file past the bound was written";
        } catch (const SettingsTooLarge& error) {
            EXPECT_NE(std::string(error.what()).find("larger than the 1 MiB Inkwarden reads"), std::string::npos)
                << error.what();
        }
        EXPECT_EQ(fileText(path), before);
    }
    EXPECT_EQ(settings.prepareForStart(), std::nullopt);
    EXPECT_EQ(settings.file().read().at("companyText"), boost::json::value(largest));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"settings.json", "settings.json.lock"}));
}

TEST(AppSettingsTest, AValidFileWithMistypedValuesReadsThemAsDefaultsAndGetsItsToken) {
    for (const char* stored : {"", "  \n", R"({"port":"eighty","companyText":5,"hasSeenWelcome":"no","extra":[1]})"}) {
        SCOPED_TRACE(stored);
        TemporarySettings sandbox;
        auto& settings = sandbox.settings;
        storeRaw(settings, stored);
        EXPECT_EQ(settings.prepareForStart(), std::nullopt);
        EXPECT_EQ(settings.port(), AppSettings::kDefaultPort);
        EXPECT_EQ(settings.companyText(), "");
        EXPECT_FALSE(settings.hasSeenWelcome());
        const auto token = settings.token();
        EXPECT_EQ(token.size(), 48u);
        auto written = platform::json::parse(fileText(settings.file().path())).as_object();
        EXPECT_EQ(written.at("token"), token.c_str());
        // What the user wrote stays as they wrote it.
        if (written.contains("port")) {
            EXPECT_EQ(written.at("port"), "eighty");
        }
    }
}

/// The bytes this process has read through read calls so far.
std::uint64_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

TEST(AppSettingsTest, TheFileIsReadAgainOnlyWhenItChanged) {
    TemporarySettings sandbox;
    auto& settings = sandbox.settings;
    const std::string padding(200000, 'p');
    storeRaw(settings, R"({"port":8080,"companyText":"A","padding":")" + padding + "\"}");
    // Once the file has settled, reads cost no read of it (each read of it would count its size).
    const auto readsNothing = [&settings] {
        const auto before = bytesRead();
        for (int i = 0; i < 10; ++i) {
            settings.port();
            settings.companyText();
        }
        return bytesRead() - before < 100000;
    };
    bool settled = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20); !settled && std::chrono::steady_clock::now() < until;)
        settled = readsNothing();
    EXPECT_TRUE(settled);
    EXPECT_EQ(settings.port(), 8080);

    // A change is seen at once, whether it replaced the file or wrote into it.
    settings.setCompanyText("B");
    EXPECT_EQ(settings.companyText(), "B");
    storeRaw(settings, R"({"port":8081,"companyText":"B","padding":")" + padding + "\"}");
    EXPECT_EQ(settings.port(), 8081);
    storeRaw(settings, R"({"port":8082,"companyText":"B","padding":")" + padding + "\"}");  // same size, at once
    EXPECT_EQ(settings.port(), 8082);
}

}  // namespace
}  // namespace inkwarden
