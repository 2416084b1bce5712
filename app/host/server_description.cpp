/*
 * Builds the MCP server its clients first meet: a fixed name and title, the bundle's version, the
 * instruction paragraphs joined into one text, the tools capability, and a tools/list handler. The
 * instruction text and the tools/list answer are each built once, on first use, and then shared by
 * every server that inkwardenServer creates. The server comes back with no tool calls attached.
 */
#include "host/server_description.hpp"

#include "platform/build_info.hpp"
#include "tools/tool_catalog.hpp"

namespace inkwarden {
namespace {

namespace asio = boost::asio;

// Kept in the order the client reads them; serverInstructions joins them, each paragraph a
// separate literal.
constexpr const char* kInstructions[] = {
    "Inkwarden lets you ask the user for a handwritten signature on their computer. Nothing is signed without them: "
    "every request opens a window where they draw the signature and confirm.",
    "If you have the document as a PDF or image file, use sign_document: the user signs on the page and you get the "
    "signed PDF back, with nothing to place yourself. For several files at once, use sign_documents: one window, one "
    "signature, a signed PDF per file. If there is no such file (a web form, a document you build yourself), use "
    "request_signature: you get the signature as a PNG (black ink, transparent background) to place where it belongs.",
    "Inkwarden is sandboxed and can't read your folders. Copy a file into its inbox (the path is in the tool "
    "descriptions and in get_company_profile) and pass that path; the copy is deleted afterwards.",
    "When the user signs for their company rather than as a private person, set company to true: their name, role and "
    "company are printed below the signature, if they've set that up. Set stamp to true if the document also needs "
    "the company stamp, or call request_stamp for a stamp alone. If the user asks you to set up or change their "
    "company text or stamp, use set_company_text, set_company_stamp and remove_company_stamp; the user confirms each "
    "change in a window. Don't change them on your own initiative.",
    "Signatures are disposable: every request is drawn fresh, the files are deleted after ten minutes, and nothing is "
    "kept for reuse. Call discard_signatures once you've used them. Never reuse a signature for another document. If "
    "the user cancels, don't ask again unless they tell you to.",
};

}  // namespace

const std::string& serverInstructions() {
    // Built on the first call; a function-local static is initialized once, even across threads,
    // so every call returns the same string.
    static const std::string text = [] {
        std::string joined;
        for (const auto* paragraph : kInstructions) {
            // The separator goes only between paragraphs, so the text neither starts nor ends with
            // a blank line.
            if (!joined.empty()) joined += "\n\n";
            joined += paragraph;
        }
        return joined;
    }();
    return text;
}

std::string serverVersion() {
    auto version = bundleVersion();
    // An empty bundle version falls back to "1.0", so the server always names some version.
    return version.empty() ? "1.0" : std::string(version);
}

const std::shared_ptr<const mcp::ListTools::Result>& catalogList() {
    // Made on the first call; every later call, and every server's handler, gets this same shared
    // result rather than a new copy of the catalog.
    static const auto list =
        std::make_shared<const mcp::ListTools::Result>(mcp::ListTools::Result{tool::catalog(), std::nullopt, std::nullopt});
    return list;
}

std::shared_ptr<mcp::Server> inkwardenServer() {
    auto server = mcp::Server::create("inkwarden", serverVersion(), "Inkwarden", serverInstructions(),
                                      mcp::Server::Capabilities{.tools = {{true}}});
    // The handler ignores its parameters and hands back the shared list without building anything.
    server->withMethodHandler<mcp::ListTools>(
        [](mcp::ListTools::Parameters) -> asio::awaitable<std::shared_ptr<const mcp::ListTools::Result>> {
            co_return catalogList();
        });
    return server;
}

}  // namespace inkwarden
