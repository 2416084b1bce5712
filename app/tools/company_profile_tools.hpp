#pragma once

#include "state/settings_writes.hpp"
#include "tools/gate_hold.hpp"
#include "tools/tools.hpp"
#include "windows/approval_request.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace inkwarden {

/// The tools that hand out the company stamp or change the company profile, each only after the
/// user approved it in a dialog: request_stamp, set_company_text, set_company_stamp and
/// remove_company_stamp.
///
/// Arguments, files and images are handled in the task of the call; the dialog, the settings, the
/// stamp file, the signature files and the log lines on the main thread.
class CompanyProfileTools : public std::enable_shared_from_this<CompanyProfileTools> {
public:
    using Arguments = tool::Arguments;
    using Contents = tool::Contents;
    /// Writes one line of the application log.
    using Note = std::function<void(std::string_view line)>;

    /// How long a handed-out stamp copy lives, as the result tells the client.
    static constexpr int kDeletedAfterSeconds = 600;

    /// `tools`, `approval` and `writes` (main thread only) must outlive the handlers.
    CompanyProfileTools(const Tools& tools, Approval& approval, SettingsWrites& writes, Note note);

    /// Plugs the four tools into `tools`, asking through `approval`, storing the company text
    /// through `writes` and logging through `note`.
    static void install(Tools& tools, Approval& approval, SettingsWrites& writes, Note note);

    boost::asio::awaitable<Contents> requestStamp(Arguments arguments, std::optional<std::string> client);
    boost::asio::awaitable<Contents> setCompanyText(Arguments arguments, std::optional<std::string> client);
    boost::asio::awaitable<Contents> setCompanyStamp(Arguments arguments, std::optional<std::string> client);
    boost::asio::awaitable<Contents> removeCompanyStamp(Arguments arguments, std::optional<std::string> client);

private:
    struct Asked {
        bool approved = false;
        std::string name;  // the client's display name the user was shown
    };
    using MakeQuestion = std::function<ApprovalQuestion(const QString& name)>;

    /// Asks on the main thread; throws the gate's busy or time-out ToolError. A call that holds
    /// the gate already hands it to the question there.
    boost::asio::awaitable<Asked> ask(std::optional<std::string> client, MakeQuestion question,
                                      GateHold* hold = nullptr) const;

    const Tools& tools_;
    Approval& approval_;
    SettingsWrites& writes_;
    Note note_;
};

}  // namespace inkwarden
