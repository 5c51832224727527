/*
 * Keeps a message body in a sorted map whose std::less<> comparator lets string_view keys be
 * looked up without building a std::string. Scalar getters go through typed(), which yields T{}
 * when the key is absent or holds another alternative, while getArray and getDictionary give
 * nullptr instead. Typed setters forward to set(), which replaces any existing entry and returns
 * the dictionary so calls chain.
 */
#include "Platform/IPC/Message.h"

namespace zel::ipc {

bool Dictionary::contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

const Value* Dictionary::find(std::string_view key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

namespace {
// Only an exact alternative matches: after setUInt64("n", 5), getInt64("n") returns 0, the same as
// for a missing key, so a 0 cannot tell absence from a stored zero.
template <class T>
T typed(const Dictionary& d, std::string_view key) {
    if (const Value* v = d.find(key))
        if (const T* t = v->as<T>()) return *t;
    return T{};
}
}  // namespace

bool Dictionary::getBool(std::string_view key) const { return typed<bool>(*this, key); }
int64_t Dictionary::getInt64(std::string_view key) const { return typed<int64_t>(*this, key); }
uint64_t Dictionary::getUInt64(std::string_view key) const { return typed<uint64_t>(*this, key); }
double Dictionary::getDouble(std::string_view key) const { return typed<double>(*this, key); }
std::string Dictionary::getString(std::string_view key) const { return typed<std::string>(*this, key); }

// The pointer refers into the map entry, so it stays valid only until that key is erased or set
// again.
const Array* Dictionary::getArray(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->as<Array>() : nullptr;
}

const Dictionary* Dictionary::getDictionary(std::string_view key) const {
    const Value* v = find(key);
    return v ? v->as<Dictionary>() : nullptr;
}

Dictionary& Dictionary::set(std::string key, Value value) {
    entries_.insert_or_assign(std::move(key), std::move(value));
    return *this;
}
Dictionary& Dictionary::setBool(std::string key, bool v) { return set(std::move(key), Value(v)); }
Dictionary& Dictionary::setInt64(std::string key, int64_t v) { return set(std::move(key), Value(v)); }
Dictionary& Dictionary::setUInt64(std::string key, uint64_t v) { return set(std::move(key), Value(v)); }
Dictionary& Dictionary::setDouble(std::string key, double v) { return set(std::move(key), Value(v)); }
Dictionary& Dictionary::setString(std::string key, std::string v) { return set(std::move(key), Value(std::move(v))); }

void Dictionary::erase(std::string_view key) {
    auto it = entries_.find(key);
    if (it != entries_.end()) entries_.erase(it);
}

bool Dictionary::operator==(const Dictionary& other) const { return entries_ == other.entries_; }

}  // namespace zel::ipc
