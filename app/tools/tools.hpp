#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>

#include "platform/main_thread.hpp"
#include "signature/signature_store.hpp"
#include "signature/signing_request.hpp"
#include "state/app_settings.hpp"
#include "state/host_status.hpp"
#include "tools/tool_arguments.hpp"
#include "tools/tool_catalog.hpp"
#include "tools/tool_results.hpp"

namespace inkwarden {

/// The application's nine tools as one: the dispatcher of tools/call, the handlers plugged into
/// it, and what the tools share (the main thread, the host status and the signature files).
///
/// `call` runs in the task of the request on the runtime thread; a tool reaches windows, the
/// gate, settings and the signature files through `mainThread()`. The tools that need a window
/// are plugged in with `setHandler`; until then they answer with a tool error saying so.
class Tools {
public:
    /// Runs one tool. `client` is the AI client's display name for this request, when it gave one.
    /// Throws ToolError with the text meant for the client; other errors pass as they are.
    using Handler =
        std::function<boost::asio::awaitable<tool::Contents>(tool::Arguments arguments, std::optional<std::string> client)>;

    /// `mainThread`, `hostStatus` and `signatures` must outlive the tools; the last two are
    /// touched on the main thread only.
    Tools(MainThread& mainThread, HostStatus& hostStatus, SignatureStore& signatures, AppSettings& settings);

    /// Runs the tool named exactly `name`. Throws ToolError "Unknown tool <name>" for a name
    /// outside the catalog, and what the tool throws.
    boost::asio::awaitable<tool::Contents> call(std::string name, tool::Arguments arguments,
                                                std::optional<std::string> client) const;

    /// Installs the handler of one catalog tool, replacing the earlier one. Throws
    /// std::invalid_argument for a name outside the catalog. Call before serving requests.
    void setHandler(std::string_view name, Handler handler);

    MainThread& mainThread() const noexcept { return mainThread_; }
    HostStatus& hostStatus() const noexcept { return hostStatus_; }
    SignatureStore& signatures() const noexcept { return signatures_; }
    AppSettings& settings() const noexcept { return settings_; }

    /// Saves a signed PDF as a temporary file named after `name` ("lease.pdf" gives
    /// "lease-signed-XXXXXXXX.pdf") and gives its result entry: signed_pdf_path, page,
    /// company_text_added, stamp_added. Throws ToolError saying in plain words why it could not
    /// be saved; nothing is left behind then.
    boost::asio::awaitable<boost::json::object> saved(SignedDocument document, std::string name) const;

private:
    boost::asio::awaitable<tool::Contents> discardSignatures() const;

    MainThread& mainThread_;
    HostStatus& hostStatus_;
    SignatureStore& signatures_;
    AppSettings& settings_;
    std::array<Handler, tool::kNames.size()> handlers_;
};

}  // namespace inkwarden
