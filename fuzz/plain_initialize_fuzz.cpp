// Arbitrary text read as an initialize request straight from the text and through its parsed
// body: whatever the first reads, the second must read alike.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "mcp/base/detail/envelope_coding.hpp"
#include "mcp/base/detail/plain_envelope.hpp"
#include "mcp/base/detail/plain_initialize.hpp"

namespace {

std::optional<mcp::detail::PlainInitialize> throughValue(const std::string& text) {
    try {
        auto request = mcp::detail::plainRequest(mcp::Value::fromJSONText(text));
        if (!request || request->method != mcp::Initialize::name) return std::nullopt;
        return mcp::detail::PlainInitialize{
            request->id, mcp::detail::parametersFromValue<mcp::Initialize::Parameters>(request->params)};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto direct = mcp::detail::plainInitialize(text);
    if (direct && direct != throughValue(text)) std::abort();
    return 0;
}
