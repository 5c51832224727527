/*
 * Turns a Frame into wire bytes and back, holding both directions to the same FrameLimits. Writer
 * appends into one buffer, leaving room for the 4-byte length prefix and filling it in at the end;
 * along the way it counts elements, checks nesting and checks the body size after every value,
 * throwing FrameLimitExceeded as soon as a limit is broken. Reader moves a cursor over the body
 * span and keeps only the first error it meets. Before it allocates anything for a container, it
 * checks the announced count against the element budget and against the bytes that remain.
 * decodeFrame checks the prefix and then hands the body to decodeFrameBody, which runs a Reader
 * over it.
 */
#include "Platform/IPC/FrameCodec.h"

#include <bit>
#include <cstring>
#include <string>

namespace zel::ipc {

namespace {

// These values are the wire tags. The notDictionary check in Reader::frame relies on bool through
// array being the contiguous range 1 to 7.
enum Tag : uint8_t {
    boolTag = 1,
    int64Tag = 2,
    uint64Tag = 3,
    doubleTag = 4,
    stringTag = 5,
    dataTag = 6,
    arrayTag = 7,
    dictionaryTag = 8,
};

// The fewest bytes one element of a container can take on the wire: a
// count is only believed when the rest of the body could hold that many.
constexpr size_t minArrayElementBytes = 2;       // tag + bool
// The smallest entry is a 4-byte key length, an empty key, a tag and a bool byte, 6 bytes in all.
// With 60 bytes left, at most 10 entries are believed.
constexpr size_t minDictionaryEntryBytes = 4 + 2;  // key length + tag + bool
// A body shorter than this cannot hold its own header, so checkBodyLength refuses it as truncated.
constexpr size_t headerBytes = 1 + 8;              // kind + serial

class Writer {
public:
    explicit Writer(const FrameLimits& limits) : limits_(limits) {}

    std::vector<uint8_t> frame(const Frame& f) {
        // Also resets out_, which the previous frame() moved out. The zeroed prefix is overwritten
        // once the body size is known.
        out_.assign(frameLengthBytes, 0);
        out_.push_back(static_cast<uint8_t>(f.kind));
        put64(f.serial);
        dictionary(f.body, 1);
        const size_t body = out_.size() - frameLengthBytes;
        // Stores the body length little-endian. checkSize has already kept it within maxBodyBytes.
        for (size_t i = 0; i < 4; ++i) out_[i] = static_cast<uint8_t>(body >> (8 * i));
        // Leaves the Writer without a buffer, and elements_ is never reset, so encodeFrame builds
        // a fresh Writer for each frame.
        return std::move(out_);
    }

private:
    void put32(uint32_t v) {
        for (size_t i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void put64(uint64_t v) {
        for (size_t i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void putBytes(const void* data, size_t size) {
        // Checks only the payload before it is copied. The 4-byte length prefix is covered by the
        // checkSize(0) that ends the enclosing value or dictionary.
        checkSize(size);
        put32(static_cast<uint32_t>(size));
        const auto* p = static_cast<const uint8_t*>(data);
        out_.insert(out_.end(), p, p + size);
    }
    void checkSize(size_t adding) {
        // out_ includes the length prefix, so it is subtracted to compare body bytes only.
        if (out_.size() - frameLengthBytes + adding > limits_.maxBodyBytes)
            throw FrameLimitExceeded(FrameError::tooLarge);
    }
    void count() {
        if (++elements_ > limits_.maxElements) throw FrameLimitExceeded(FrameError::tooManyElements);
    }
    void enter(size_t depth) {
        if (depth > limits_.maxDepth) throw FrameLimitExceeded(FrameError::tooDeep);
    }

    void dictionary(const Dictionary& d, size_t depth) {
        // The dictionary counts as one element itself and is checked at its own level. The body
        // dictionary is level 1, and nested ones arrive with depth + 1 from value().
        count();
        enter(depth);
        out_.push_back(dictionaryTag);
        put32(static_cast<uint32_t>(d.size()));
        for (const auto& [key, value] : d) {
            putBytes(key.data(), key.size());
            this->value(value, depth);
        }
        // Catches growth that went unchecked here, such as the tag byte and the count.
        checkSize(0);
    }

    // `depth`: the level of the container holding the value.
    void value(const Value& v, size_t depth) {
        switch (v.type()) {
        case Value::Type::boolean:
            count();
            out_.push_back(boolTag);
            out_.push_back(*v.as<bool>() ? 1 : 0);
            break;
        case Value::Type::int64:
            count();
            out_.push_back(int64Tag);
            put64(static_cast<uint64_t>(*v.as<int64_t>()));
            break;
        case Value::Type::uint64:
            count();
            out_.push_back(uint64Tag);
            put64(*v.as<uint64_t>());
            break;
        case Value::Type::double_:
            count();
            out_.push_back(doubleTag);
            put64(std::bit_cast<uint64_t>(*v.as<double>()));
            break;
        case Value::Type::string: {
            count();
            const std::string& s = *v.as<std::string>();
            out_.push_back(stringTag);
            putBytes(s.data(), s.size());
            break;
        }
        case Value::Type::data: {
            count();
            const Data& d = *v.as<Data>();
            out_.push_back(dataTag);
            putBytes(d.data(), d.size());
            break;
        }
        case Value::Type::array: {
            count();
            // An array sits one level below the container holding it. This matches Reader's depth
            // + 1 check.
            enter(depth + 1);
            const Array& a = *v.as<Array>();
            out_.push_back(arrayTag);
            put32(static_cast<uint32_t>(a.size()));
            for (const Value& element : a) value(element, depth + 1);
            break;
        }
        case Value::Type::dictionary:
            dictionary(*v.as<Dictionary>(), depth + 1);
            break;
        }
        // Fixed-size payloads are appended without a check, so an overflow is caught here, at most
        // one value late, and the thrown exception discards the buffer.
        checkSize(0);
    }

    const FrameLimits& limits_;
    std::vector<uint8_t> out_;
    size_t elements_ = 0;
};

class Reader {
public:
    Reader(std::span<const uint8_t> in, const FrameLimits& limits) : in_(in), limits_(limits) {}

    DecodedFrame frame() {
        DecodedFrame result;
        Frame f;
        uint8_t kind = 0;
        if (!u8(kind)) return failed();
        // Only the four FrameKind values are accepted.
        if (kind < 1 || kind > 4) return failed(FrameError::unknownKind);
        f.kind = static_cast<FrameKind>(kind);
        if (!u64(f.serial)) return failed();
        const bool numbered = f.kind == FrameKind::request || f.kind == FrameKind::reply;
        // Rejects a request or reply with serial 0, and a message or greeting with any other
        // serial. For example, kind message with serial 5 makes both sides false, so they are
        // equal and badSerial results.
        if (numbered == (f.serial == 0)) return failed(FrameError::badSerial);
        uint8_t tag = 0;
        if (!u8(tag)) return failed();
        // A known tag other than dictionary means the body has the wrong type. Tag 0 or anything
        // above 8 is unknownTag.
        if (tag != dictionaryTag) return failed(tag >= boolTag && tag <= arrayTag ? FrameError::notDictionary
                                                                                   : FrameError::unknownTag);
        if (!dictionary(f.body, 1)) return failed();
        // Every byte of the body must belong to the dictionary.
        if (pos_ != in_.size()) return failed(FrameError::trailingBytes);
        result.frame = std::move(f);
        return result;
    }

private:
    DecodedFrame failed(FrameError e = FrameError::none) {
        // Only the first error sticks. Called with the default none, it returns whatever a deeper
        // fail() recorded.
        if (error_ == FrameError::none) error_ = e;
        return DecodedFrame{std::nullopt, error_};
    }
    bool fail(FrameError e) {
        if (error_ == FrameError::none) error_ = e;
        return false;
    }
    size_t remaining() const { return in_.size() - pos_; }
    bool u8(uint8_t& v) {
        if (remaining() < 1) return fail(FrameError::truncated);
        v = in_[pos_++];
        return true;
    }
    bool u32(uint32_t& v) {
        if (remaining() < 4) return fail(FrameError::truncated);
        v = 0;
        for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in_[pos_++]) << (8 * i);
        return true;
    }
    bool u64(uint64_t& v) {
        if (remaining() < 8) return fail(FrameError::truncated);
        v = 0;
        for (size_t i = 0; i < 8; ++i) v |= static_cast<uint64_t>(in_[pos_++]) << (8 * i);
        return true;
    }
    bool bytes(std::span<const uint8_t>& out) {
        uint32_t length = 0;
        if (!u32(length)) return false;
        if (length > remaining()) return fail(FrameError::truncated);
        out = in_.subspan(pos_, length);
        pos_ += length;
        return true;
    }
    bool count() {
        if (++elements_ > limits_.maxElements) return fail(FrameError::tooManyElements);
        return true;
    }
    // Checks a container's announced size before anything is allocated for it.
    bool admit(uint32_t n, size_t minBytesEach) {
        // Subtraction avoids overflow; elements_ never exceeds maxElements, because count() fails
        // first. With 16380 of 16384 already counted, n = 5 fails.
        if (n > limits_.maxElements - elements_) return fail(FrameError::tooManyElements);
        // Division avoids overflow in n * minBytesEach. An array announcing 1000 elements with 100
        // bytes left fails, because 100 / 2 = 50, before reserve() runs.
        if (n > remaining() / minBytesEach) return fail(FrameError::truncated);
        return true;
    }

    // The tag is already read; `depth` is the dictionary's own level.
    bool dictionary(Dictionary& out, size_t depth) {
        if (!count()) return false;
        // The element is counted before depth is checked, matching the Writer's order.
        if (depth > limits_.maxDepth) return fail(FrameError::tooDeep);
        uint32_t n = 0;
        if (!u32(n) || !admit(n, minDictionaryEntryBytes)) return false;
        for (uint32_t i = 0; i < n; ++i) {
            std::span<const uint8_t> key;
            if (!bytes(key)) return false;
            std::string name(key.begin(), key.end());
            // A repeated key makes the whole frame invalid rather than letting a later value
            // replace an earlier one.
            if (out.contains(name)) return fail(FrameError::duplicateKey);
            Value v;
            if (!value(v, depth)) return false;
            out.set(std::move(name), std::move(v));
        }
        return true;
    }

    // `depth`: the level of the container holding the value.
    bool value(Value& out, size_t depth) {
        uint8_t tag = 0;
        if (!u8(tag)) return false;
        switch (tag) {
        case boolTag: {
            uint8_t b = 0;
            // The element is counted before its payload is read. Any byte other than 0 or 1 is
            // refused, so every bool has a single encoding.
            if (!count() || !u8(b)) return false;
            if (b > 1) return fail(FrameError::badBool);
            out = Value(b == 1);
            return true;
        }
        case int64Tag:
        case uint64Tag:
        case doubleTag: {
            uint64_t bits = 0;
            if (!count() || !u64(bits)) return false;
            // The bits are reinterpreted as two's complement, mirroring the Writer's cast to
            // uint64_t.
            if (tag == int64Tag) out = Value(static_cast<int64_t>(bits));
            else if (tag == uint64Tag) out = Value(bits);
            else out = Value(std::bit_cast<double>(bits));
            return true;
        }
        case stringTag:
        case dataTag: {
            std::span<const uint8_t> b;
            if (!count() || !bytes(b)) return false;
            if (tag == stringTag) out = Value(std::string(b.begin(), b.end()));
            else out = Value(Data(b.begin(), b.end()));
            return true;
        }
        case arrayTag: {
            if (!count()) return false;
            // The array's own level is one below its holder, which is the same rule the Writer
            // applies.
            if (depth + 1 > limits_.maxDepth) return fail(FrameError::tooDeep);
            uint32_t n = 0;
            if (!u32(n) || !admit(n, minArrayElementBytes)) return false;
            Array a;
            // Bounded by admit() at the remaining bytes / 2, so a short body cannot make this
            // allocate much.
            a.reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                // Each element is decoded in place. On failure, the partial array is dropped along
                // with the error.
                a.emplace_back();
                if (!value(a.back(), depth + 1)) return false;
            }
            out = Value(std::move(a));
            return true;
        }
        case dictionaryTag: {
            Dictionary d;
            if (!dictionary(d, depth + 1)) return false;
            out = Value(std::move(d));
            return true;
        }
        default:
            return fail(FrameError::unknownTag);
        }
    }

    std::span<const uint8_t> in_;
    const FrameLimits& limits_;
    size_t pos_ = 0;
    size_t elements_ = 0;
    FrameError error_ = FrameError::none;
};

}  // namespace

// These texts end up in FrameLimitExceeded messages and in connection close reasons. The final
// return covers values outside the enum.
std::string_view describe(FrameError error) {
    switch (error) {
    case FrameError::none: return "no error";
    case FrameError::emptyBody: return "empty frame";
    case FrameError::tooLarge: return "frame too large";
    case FrameError::tooDeep: return "containers nested too deeply";
    case FrameError::tooManyElements: return "too many elements";
    case FrameError::truncated: return "frame ends inside a value";
    case FrameError::unknownKind: return "unknown frame kind";
    case FrameError::unknownTag: return "unknown value tag";
    case FrameError::badBool: return "boolean neither 0 nor 1";
    case FrameError::badSerial: return "serial does not fit the frame kind";
    case FrameError::notDictionary: return "body is not a dictionary";
    case FrameError::duplicateKey: return "dictionary key repeated";
    case FrameError::trailingBytes: return "bytes after the body";
    }
    return "unknown frame error";
}

FrameLimitExceeded::FrameLimitExceeded(FrameError error)
    : std::length_error("message cannot be sent: " + std::string(describe(error))), error_(error) {}

std::vector<uint8_t> encodeFrame(const Frame& frame, const FrameLimits& limits) { return Writer(limits).frame(frame); }

// Checked in this order: 0 gives emptyBody, over the limit gives tooLarge, and under the 9-byte
// header gives truncated. So a length of 5 is truncated, and 2^21 with default limits is tooLarge.
FrameError checkBodyLength(uint32_t length, const FrameLimits& limits) {
    if (length == 0) return FrameError::emptyBody;
    if (length > limits.maxBodyBytes) return FrameError::tooLarge;
    if (length < headerBytes) return FrameError::truncated;
    return FrameError::none;
}

// The caller must supply at least frameLengthBytes bytes; nothing here checks.
uint32_t bodyLength(std::span<const uint8_t> prefix) {
    uint32_t v = 0;
    for (size_t i = 0; i < frameLengthBytes; ++i) v |= static_cast<uint32_t>(prefix[i]) << (8 * i);
    return v;
}

DecodedFrame decodeFrameBody(std::span<const uint8_t> body, const FrameLimits& limits) {
    // Repeats the length checks because a caller may hand a body here without having run
    // checkBodyLength.
    if (body.empty()) return {std::nullopt, FrameError::emptyBody};
    if (body.size() > limits.maxBodyBytes) return {std::nullopt, FrameError::tooLarge};
    return Reader(body, limits).frame();
}

DecodedFrame decodeFrame(std::span<const uint8_t> bytes, const FrameLimits& limits) {
    // The input must be exactly one frame. A short body is truncated, and extra bytes after it are
    // trailingBytes.
    if (bytes.size() < frameLengthBytes) return {std::nullopt, FrameError::truncated};
    const uint32_t length = bodyLength(bytes);
    if (FrameError e = checkBodyLength(length, limits); e != FrameError::none) return {std::nullopt, e};
    const auto body = bytes.subspan(frameLengthBytes);
    if (body.size() < length) return {std::nullopt, FrameError::truncated};
    if (body.size() > length) return {std::nullopt, FrameError::trailingBytes};
    return decodeFrameBody(body, limits);
}

}  // namespace zel::ipc
