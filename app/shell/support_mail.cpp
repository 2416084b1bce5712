/*
 * Gathers facts about the running application and this machine, then turns them into a support
 * mail link. `SupportDiagnostics::gather` reads the host status, the settings, the stamp file and
 * the system, and falls back to "not set" where the settings throw. `SupportMail::body` lays out
 * those facts under blank room for the user's words, and `link` percent-encodes subject and body
 * into a mailto URL.
 */
#include "shell/support_mail.hpp"

#include <array>
#include <fstream>
#include <iterator>

#include <QLocale>
#include <QSysInfo>
#include <boost/url/parse.hpp>

#include "platform/build_info.hpp"
#include "signature/company_stamp.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "state/product.hpp"

namespace inkwarden {
namespace {

std::string setOrNot(bool set) { return set ? "set" : "not set"; }

// False for a missing file, a folder or one that cannot be opened; the error_code overload keeps
// `is_regular_file` from throwing.
bool readable(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    return std::ifstream(file, std::ios::binary).good();
}

// Empty when the system lists no languages, so `gather` leaves `language` unset and the body shows
// "?".
std::string firstLanguage() {
    const auto languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? std::string() : languages.first().toStdString();
}

}  // namespace

SupportDiagnostics SupportDiagnostics::gather(const HostStatus& status, AppSettings& settings) {
    SupportDiagnostics facts;
    facts.version = std::string(bundleVersion());
    facts.build = std::string(bundleBuild());
    facts.system = QSysInfo::prettyProductName().toStdString();
    facts.model = hardwareModel();
    facts.running = status.running();
    facts.problem = status.problem();
    facts.port = settings.port();
    facts.lastClient = status.lastClient();
    // Reading the company text can throw on settings that fail their checks; the diagnostics then
    // report it as not set rather than failing the mail.
    try {
        facts.companyTextSet = !settings.companyText().empty();
    } catch (const std::exception&) {
        facts.companyTextSet = false;  // the settings can't be trusted: the panel says so
    }
    try {
        facts.stampSet = readable(CompanyStamp::url(settings.folderWatch()));
    } catch (const std::exception&) {
        facts.stampSet = false;
    }
    if (auto language = firstLanguage(); !language.empty()) facts.language = std::move(language);
    return facts;
}

// Version "1.4" with no build gives "1.4 (?)".
std::string SupportMail::versionText(const SupportDiagnostics& facts) {
    return facts.version.value_or("?") + " (" + facts.build.value_or("?") + ")";
}

std::string SupportMail::subject(const SupportDiagnostics& facts) { return "Inkwarden " + versionText(facts); }

std::string SupportMail::body(const SupportDiagnostics& facts) {
    std::string server = "Server: ";
    if (facts.running) {
        server += "running on port " + std::to_string(facts.port);
    } else {
        server += "not running";
        if (facts.problem) server += " (" + *facts.problem + ")";
    }
    const std::array<std::string, 6> lines{
        "Inkwarden " + versionText(facts),
        "Linux " + facts.system + ", " + facts.model,
        server,
        "Last AI app: " + facts.lastClient.value_or("none since launch"),
        "Company text: " + setOrNot(facts.companyTextSet) + " \u00b7 Company stamp: " + setOrNot(facts.stampSet),
        "Language: " + facts.language.value_or("?"),
    };
    // The three empty lines and a dash line put the cursor above the diagnostics; the lines are
    // joined by line breaks with none after the last.
    std::string body = "\n\n\n\u2014\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) body += '\n';
        body += lines[i];
    }
    return body;
}

std::string SupportMail::link(std::string_view address, std::string_view subject, std::string_view body) {
    std::string link = "mailto:" + std::string(address);
    // Kept so that a link `parse_uri` rejects falls back to the bare address without subject or
    // body.
    const std::string plain = link;
    link += "?subject=" + percentEncoded(subject) + "&body=" + percentEncoded(body);
    if (!boost::urls::parse_uri(link)) return plain;
    return link;
}

std::string SupportMail::url(const SupportDiagnostics& facts) {
    return link(product::kSupportAddress, subject(facts), body(facts));
}

std::string SupportMail::website() { return std::string(product::kWebsite); }

std::string hardwareModel(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    // The explicit length 2 keeps the NUL in the set; with no NUL or line break, npos keeps the
    // whole text, and an unreadable file yields empty text and so "?".
    text = text.substr(0, text.find_first_of(std::string_view("\0\n", 2)));
    return text.empty() ? "?" : text;
}

}  // namespace inkwarden
