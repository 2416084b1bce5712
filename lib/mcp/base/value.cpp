/*
 * Implements Value, a compact tagged value whose kind is one of null, bool, int, double, string,
 * data, array or object, with bigger payloads kept in heap blocks. Short strings live inline in
 * the value's own bytes with their length in the tag byte; longer strings, data payloads, arrays
 * and non-empty objects hang off a block pointer that destroyBlock frees according to the kind.
 * Arrays are always built through ArrayAssembly, which fills one allocation holding a header and
 * its elements, and finish hands that block to a Value. Values convert to and from boost::json,
 * where strings that parse as data URLs become the data kind and keep their sent text. Equality,
 * hashing and a debug description each branch on the kind.
 */
#include "mcp/base/value.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "mcp/base/data_url.hpp"
#include "mcp/base/detail/array_assembly.hpp"
#include "mcp/base/detail/value_blocks.hpp"
#include "mcp/base/detail/value_object.hpp"
#include "mcp/base/hashing.hpp"
#include "platform/json/decoding_error.hpp"
#include "platform/json/encoding_error.hpp"
#include "platform/json/integer.hpp"
#include "platform/text.hpp"

namespace mcp {

namespace {

// JSON has no NaN or infinity, so both toJSON and fromJSON reject them here with the same
// EncodingError.
void requireFinite(double value) {
    if (!std::isfinite(value)) {
        throw platform::json::EncodingError("Unable to encode " + platform::describeDouble(value) +
                                            " directly in JSON.");
    }
}

// A quoted key in the text form, escaped the way debug output escapes text.
void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                char escape[12];
                std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Does no checking: the caller must already know the block was made as a Boxed<T>.
template <class T>
detail::Boxed<T>* boxed(void* block) noexcept {
    return static_cast<detail::Boxed<T>*>(block);
}

}  // namespace

/// The data case's block: the payload, and the data URL it was read from when it came as text.
struct Value::DataPayload {
    Data data;
    // Kept so that stringValue and dataText return the exact text received instead of a
    // re-encoding; empty for data built from a Data value.
    std::optional<std::string> sentText;
};

// Only text with the "data:" prefix that parseDataURL accepts becomes the data kind; "data:" text
// it rejects stays an ordinary string.
Value Value::fromString(std::string_view text) {
    // Cheap test first: most strings are not data URLs.
    if (text.starts_with("data:")) {
        if (auto url = parseDataURL(text)) {
            Value value;
            value.set(Kind::data, static_cast<void*>(new detail::Boxed<DataPayload>{
                                      .value = {Data{std::move(url->mimeType), std::move(url->data)}, std::string(text)}}));
            return value;
        }
    }
    return Value(text);
}

namespace detail {

// One allocation holds the header followed by room for `size` Values, which are left unconstructed
// for the caller to build; the size is capped because it is stored as 32 bits.
ArrayBlock* ArrayBlock::allocate(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("Value array too long");
    auto* block = new (::operator new(sizeof(ArrayBlock) + size * sizeof(Value))) ArrayBlock;
    block->size = static_cast<std::uint32_t>(size);
    return block;
}

// Destroys only the first `made` elements, so an assembly abandoned partway frees what it built
// without touching raw memory.
void ArrayBlock::destroy(ArrayBlock* block, std::size_t made) noexcept {
    std::destroy_n(block->elements(), made);
    block->~ArrayBlock();
    ::operator delete(block);
}

// A size of zero makes no block, so finish hands over a null block, which arrayValue reads as an
// empty span.
ArrayAssembly::ArrayAssembly(std::size_t size) {
    if (size > 0) block_ = ArrayBlock::allocate(size);
}

ArrayAssembly::ArrayAssembly(ArrayAssembly&& other) noexcept
    : block_(std::exchange(other.block_, nullptr)), made_(std::exchange(other.made_, 0)) {}

ArrayAssembly::~ArrayAssembly() {
    if (block_) ArrayBlock::destroy(block_, made_);
}

void ArrayAssembly::append(Value element) {
    // Appending past the allocated size would write outside the block.
    if (made_ == capacity()) throw std::logic_error("Value array assembled past its size");
    new (block_->elements() + made_) Value(std::move(element));
    ++made_;
}

// Requires exactly as many appends as the size given; the block then belongs to the returned
// Value, and the emptied assembly's destructor frees nothing.
Value ArrayAssembly::finish() && {
    if (made_ != capacity()) throw std::logic_error("Value array assembled short of its size");
    Value array;
    array.set(Value::Kind::array, static_cast<void*>(std::exchange(block_, nullptr)));
    made_ = 0;
    return array;
}

// Compares the raw bytes of the two spans, so elements match only when their stored bytes (inline
// payloads or block pointers) are identical.
bool ArrayAssembly::sameElements(std::span<const Value> a, std::span<const Value> b) noexcept {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

// Seeded with the count, each element's first two 64-bit words are folded in by xor and multiply,
// and the result is then mixed by shifts and multiplies.
std::size_t ArrayAssembly::elementsHash(std::span<const Value> elements) noexcept {
    std::size_t hash = elements.size();
    for (const auto& element : elements) {
        std::uint64_t words[2];
        std::memcpy(words, element.bytes_, sizeof words);
        hash = (hash ^ words[0]) * 0x100000001b3ULL;
        hash = (hash ^ words[1]) * 0x100000001b3ULL;
    }
    // The multiplications carry bits only upwards, and what tells small elements apart (a kind, a
    // double's exponent) sits high: mix it down into every bit the callers index by.
    std::uint64_t mixed = hash;
    mixed = (mixed ^ (mixed >> 33)) * 0xff51afd7ed558ccdULL;
    mixed = (mixed ^ (mixed >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return static_cast<std::size_t>(mixed ^ (mixed >> 33));
}

}  // namespace detail

// A string of at most kInlineStringSize bytes is copied into the value itself, with its length
// shifted above the kind in the tag byte, e.g. "abc" stores 3 << kLengthShift alongside
// Kind::string.
Value::Value(std::string_view text) {
    if (text.size() <= kInlineStringSize) {
        std::memcpy(bytes_, text.data(), text.size());
        bytes_[kTagByte] = static_cast<char>(static_cast<std::uint8_t>(Kind::string) | (text.size() << kLengthShift));
        return;
    }
    // Longer text goes into a StringBlock whose characters follow the header in the same
    // allocation.
    auto* block = new (::operator new(sizeof(detail::StringBlock) + text.size())) detail::StringBlock;
    block->size = text.size();
    std::memcpy(block->characters(), text.data(), text.size());
    set(Kind::string, static_cast<void*>(block));
    // This flag tells stringValue to read the size and characters from the block instead of the
    // tag's length.
    bytes_[kTagByte] |= static_cast<char>(kBlockString);
}

Value::Value(Data value) {
    set(Kind::data, static_cast<void*>(new detail::Boxed<DataPayload>{.value = {std::move(value), std::nullopt}}));
}

// Each element is moved into one assembled block; an empty array ends up with a null block.
Value::Value(Array value) {
    detail::ArrayAssembly assembly(value.size());
    for (auto& element : value) assembly.append(std::move(element));
    *this = std::move(assembly).finish();
}

Value::Value(Object value) {
    // An empty object stores no block; objectValue maps the null block to a shared empty object.
    void* block = value.empty() ? nullptr : new detail::Boxed<Object>{.value = std::move(value)};
    set(Kind::object, block);
}

// Each kind is released the way it was allocated: strings and arrays were placed into raw operator
// new memory, so they are destroyed explicitly and freed with operator delete, while boxed
// payloads use delete.
void Value::destroyBlock() noexcept {
    void* block = this->block();
    switch (kind()) {
    case Kind::string: {
        auto* string = static_cast<detail::StringBlock*>(block);
        string->~StringBlock();
        ::operator delete(string);
        return;
    }
    case Kind::data: delete boxed<DataPayload>(block); return;
    case Kind::array: {
        auto* array = static_cast<detail::ArrayBlock*>(block);
        detail::ArrayBlock::destroy(array, array->size);
        return;
    }
    case Kind::object: delete boxed<Object>(block); return;
    default: return;
    }
}

// insert_or_assign lets a later duplicate key win, e.g. members ("a", 1) then ("a", 2) give a ==
// 2; each value is copied in.
Value Value::object(std::initializer_list<std::pair<std::string, Value>> members) {
    Object object;
    for (const auto& [key, value] : members) object.insert_or_assign(key, value);
    return Value(std::move(object));
}

std::optional<bool> Value::boolValue() const noexcept {
    if (kind() != Kind::bool_) return std::nullopt;
    return payload<bool>();
}

std::optional<std::int64_t> Value::intValue() const noexcept {
    if (kind() != Kind::int_) return std::nullopt;
    return payload<std::int64_t>();
}

std::optional<double> Value::doubleValue() const noexcept {
    if (kind() != Kind::double_) return std::nullopt;
    return payload<double>();
}

// A data value yields its text only when it was read from a data URL; one built from Data gives
// nullopt.
std::optional<std::string_view> Value::stringValue() const noexcept {
    if (kind() == Kind::data) {
        const auto& sent = boxed<DataPayload>(block())->value.sentText;
        if (sent) return std::string_view(*sent);
        return std::nullopt;
    }
    if (kind() != Kind::string) return std::nullopt;
    if (tag() & kBlockString) {
        const auto* block = static_cast<const detail::StringBlock*>(this->block());
        return std::string_view(block->characters(), block->size);
    }
    return std::string_view(bytes_, tag() >> kLengthShift);
}

// Requires the data kind; without sent text it encodes the bytes and MIME type into a new data
// URL.
std::string Value::dataText() const {
    const auto& payload = boxed<DataPayload>(block())->value;
    if (payload.sentText) return *payload.sentText;
    return dataURLEncoded(payload.data.bytes, payload.data.mimeType);
}

const Value::Data* Value::dataValue() const noexcept {
    if (kind() != Kind::data) return nullptr;
    return &boxed<DataPayload>(block())->value.data;
}

std::optional<std::span<const Value>> Value::arrayValue() const noexcept {
    if (kind() != Kind::array) return std::nullopt;
    const auto* block = static_cast<const detail::ArrayBlock*>(this->block());
    if (!block) return std::span<const Value>();
    return std::span<const Value>(block->elements(), block->size);
}

const Value::Object* Value::objectValue() const noexcept {
    if (kind() != Kind::object) return nullptr;
    // The one empty object every empty object Value stands for.
    static const Object empty;
    void* block = this->block();
    return block ? &boxed<Object>(block)->value : &empty;
}

// Null describes as an empty string, and strings inside arrays are not quoted, so an array holding
// "x" and 1 gives [x, 1]; only object keys are quoted, with an empty object shown as [:].
std::string Value::description() const {
    switch (kind()) {
    case Kind::null: return {};
    case Kind::bool_: return *boolValue() ? "true" : "false";
    case Kind::int_: return std::to_string(*intValue());
    case Kind::double_: return platform::describeDouble(*doubleValue());
    case Kind::string: return std::string(*stringValue());
    case Kind::data: return dataText();
    case Kind::array: {
        std::string text = "[";
        bool first = true;
        for (const auto& element : arrayValue().value_or(std::span<const Value>())) {
            if (!first) text += ", ";
            first = false;
            text += element.description();
        }
        return text + "]";
    }
    case Kind::object: {
        const auto& object = *objectValue();
        if (object.empty()) return "[:]";
        std::string text = "[";
        bool first = true;
        for (const auto& [key, value] : object) {
            if (!first) text += ", ";
            first = false;
            appendQuoted(text, key);
            text += ": ";
            text += value.description();
        }
        return text + "]";
    }
    }
    return {};
}

// A non-finite double throws, and a data value is written as its URL text.
boost::json::value Value::toJSON() const {
    switch (kind()) {
    case Kind::null: return nullptr;
    case Kind::bool_: return *boolValue();
    case Kind::int_: return *intValue();
    case Kind::double_: {
        double value = *doubleValue();
        requireFinite(value);
        return value;
    }
    case Kind::string: return boost::json::string_view(*stringValue());
    case Kind::data: return boost::json::string(dataText());
    case Kind::array: {
        auto array = *arrayValue();
        boost::json::array json;
        json.reserve(array.size());
        for (const auto& element : array) json.push_back(element.toJSON());
        return json;
    }
    case Kind::object: return detail::encodeValueObject(*objectValue());
    }
    return nullptr;
}

// A number becomes the int kind when asInteger yields one and a double otherwise; strings go
// through fromString, so data URLs come back as the data kind.
Value Value::fromJSON(const boost::json::value& json) {
    switch (json.kind()) {
    case boost::json::kind::null: return Value();
    case boost::json::kind::bool_: return Value(json.get_bool());
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_: {
        if (auto integer = platform::json::asInteger(json)) return Value(*integer);
        double value = json.to_number<double>();
        requireFinite(value);
        return Value(value);
    }
    case boost::json::kind::string: return fromString(std::string_view(json.get_string().data(), json.get_string().size()));
    case boost::json::kind::array: {
        const auto& array = json.get_array();
        detail::ArrayAssembly elements(array.size());
        for (const auto& element : array) elements.append(fromJSON(element));
        return std::move(elements).finish();
    }
    case boost::json::kind::object: {
        Object members;
        for (const auto& member : json.get_object()) {
            members.insert_or_assign(std::string(member.key()), fromJSON(member.value()));
        }
        return Value(std::move(members));
    }
    }
    // Reached only for a JSON kind none of the cases handle.
    throw platform::json::DecodingError::dataCorrupted("Value type not found");
}

bool operator==(const Value& a, const Value& b) noexcept {
    // Kinds must match, so int 1 and double 1.0 are unequal.
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case Value::Kind::null: return true;
    case Value::Kind::bool_: return *a.boolValue() == *b.boolValue();
    case Value::Kind::int_: return *a.intValue() == *b.intValue();
    // Plain double comparison: NaN never equals itself, and -0.0 equals 0.0.
    case Value::Kind::double_: return *a.doubleValue() == *b.doubleValue();
    case Value::Kind::string: return *a.stringValue() == *b.stringValue();
    case Value::Kind::data: return *a.dataValue() == *b.dataValue();
    // Element by element even when shared: a NaN inside must not equal itself.
    case Value::Kind::array: return std::ranges::equal(*a.arrayValue(), *b.arrayValue());
    case Value::Kind::object: return *a.objectValue() == *b.objectValue();
    }
    return false;
}

std::size_t Value::hash() const noexcept {
    Hasher hasher;
    // The kind is mixed in first, so equal payload bits under different kinds hash differently.
    hasher.combine(static_cast<std::size_t>(kind()));
    switch (kind()) {
    case Kind::null: break;
    case Kind::bool_: hasher.combine(*boolValue() ? 1 : 0); break;
    case Kind::int_: hasher.add(*intValue()); break;
    case Kind::double_: {
        double value = *doubleValue();
        if (value == 0) value = 0.0;  // -0.0 equals +0.0, so it hashes alike
        hasher.combine(std::bit_cast<std::uint64_t>(value));
        break;
    }
    case Kind::string: hasher.add(*stringValue()); break;
    case Kind::data: hasher.add(dataValue()->mimeType).add(dataValue()->bytes); break;
    case Kind::array: {
        // As a list: its length, then its elements.
        auto array = *arrayValue();
        hasher.combine(array.size());
        for (const auto& element : array) hasher.add(element);
        break;
    }
    case Kind::object: hasher.add(*objectValue()); break;
    }
    return hasher.finish();
}

void Value::StringInterpolation::appendDouble(double value) {
    stringValue += platform::describeDouble(value);
}

}  // namespace mcp
