#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zel::ipc {

class Value;
using Array = std::vector<Value>;
using Data = std::vector<uint8_t>;

// A typed dictionary, the body of every message between the application and
// the helper. The typed getters read like the platform's: a missing key or a
// value of another type gives false, 0 or an empty text; a signed and an
// unsigned integer are different types.
class Dictionary {
public:
    bool contains(std::string_view key) const;
    const Value* find(std::string_view key) const;

    bool getBool(std::string_view key) const;
    int64_t getInt64(std::string_view key) const;
    uint64_t getUInt64(std::string_view key) const;
    double getDouble(std::string_view key) const;
    std::string getString(std::string_view key) const;
    const Array* getArray(std::string_view key) const;
    const Dictionary* getDictionary(std::string_view key) const;

    Dictionary& set(std::string key, Value value);
    Dictionary& setBool(std::string key, bool v);
    Dictionary& setInt64(std::string key, int64_t v);
    Dictionary& setUInt64(std::string key, uint64_t v);
    Dictionary& setDouble(std::string key, double v);
    Dictionary& setString(std::string key, std::string v);
    void erase(std::string_view key);

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const Dictionary&) const;

private:
    std::map<std::string, Value, std::less<>> entries_;
};

class Value {
public:
    enum class Type { boolean, int64, uint64, double_, string, data, array, dictionary };
    using Storage = std::variant<bool, int64_t, uint64_t, double, std::string, Data, Array, Dictionary>;

    Value() : storage_(false) {}
    Value(bool v) : storage_(v) {}
    Value(int64_t v) : storage_(v) {}
    Value(uint64_t v) : storage_(v) {}
    Value(double v) : storage_(v) {}
    Value(std::string v) : storage_(std::move(v)) {}
    Value(const char* v) : storage_(std::string(v)) {}
    Value(Data v) : storage_(std::move(v)) {}
    Value(Array v) : storage_(std::move(v)) {}
    Value(Dictionary v) : storage_(std::move(v)) {}

    Type type() const { return static_cast<Type>(storage_.index()); }
    template <class T>
    bool is() const {
        return std::holds_alternative<T>(storage_);
    }
    // The value when it has type T, otherwise nullptr.
    template <class T>
    const T* as() const {
        return std::get_if<T>(&storage_);
    }
    const Storage& storage() const { return storage_; }

    bool operator==(const Value&) const = default;

private:
    Storage storage_;
};

class Reply;

// Who wrote a message's bytes, as the kernel recorded it with them. Only
// connections a Listener accepted know it: any process holding the socket
// can write to it, not just the one that connected.
struct MessageSender {
    enum class Origin {
        // Every byte came from the process that connected: that very
        // process, never another that was given its pid later.
        peer,
        // Some came from another process (a child it handed the socket to).
        otherProcess,
        // It cannot be told: no credentials came with the bytes, or the
        // process that connected has gone and nothing ties the writer to it.
        unverified,
    };
    Origin origin = Origin::unverified;
    // The writer; for otherProcess, the other process.
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;

    bool operator==(const MessageSender&) const = default;
};

// A message as it arrived on a connection: its dictionary, whether the
// sender waits for a reply, and who wrote it where the connection knows.
class Message {
public:
    explicit Message(Dictionary dictionary, std::optional<uint64_t> replySerial = std::nullopt,
                     std::optional<MessageSender> sender = std::nullopt)
        : dictionary_(std::move(dictionary)), replySerial_(replySerial), sender_(sender) {}

    const Dictionary& dictionary() const { return dictionary_; }
    bool expectsReply() const { return replySerial_.has_value(); }
    const std::optional<MessageSender>& sender() const { return sender_; }
    // An empty reply bound to this message, to be filled in and sent on the
    // connection it came from; absent when the sender expects no reply.
    std::optional<Reply> createReply() const;

private:
    Dictionary dictionary_;
    std::optional<uint64_t> replySerial_;
    std::optional<MessageSender> sender_;
};

class Reply {
public:
    Dictionary dictionary;
    uint64_t serial() const { return serial_; }

private:
    friend class Message;
    explicit Reply(uint64_t serial) : serial_(serial) {}
    uint64_t serial_;
};

inline std::optional<Reply> Message::createReply() const {
    if (!replySerial_) return std::nullopt;
    return Reply(*replySerial_);
}

}  // namespace zel::ipc
