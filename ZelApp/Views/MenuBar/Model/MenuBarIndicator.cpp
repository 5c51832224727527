/*
 * Keeps the menu bar's extra indicators and their order as JSON arrays in user-defaults data, and
 * lists the sources an indicator may show. MenuBarExtraIndicators loads each stored element with
 * its raw JSON beside whatever decodes from it, so elements it cannot read are written back
 * untouched. Each change loads the list afresh, edits it and stores the whole array again.
 * MenuBarIndicatorOrder puts the stored ids first and then any available ones they lack. Both
 * lists are read through a LastReading cache keyed on the stored bytes.
 */
#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"

namespace zel {

namespace {

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The stored value as JSON; none when it is empty or not JSON.
std::optional<Json> parsed(const std::vector<std::uint8_t>& raw) {
    // A key never written reads as empty bytes and gives no document rather than a parse error, so
    // callers see an empty list.
    if (raw.empty()) return std::nullopt;
    try {
        return json::parse(text(raw));
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

// One stored element; none when it is not a whole indicator.
std::optional<MenuBarIndicator> decode(const Json& element) {
    try {
        if (!element.is_object()) return std::nullopt;
        // A missing or mistyped field throws json::Error and is caught below, so a partial element
        // decodes to none; loadFrom still keeps its raw JSON.
        const auto id = Uuid::parse(json::get<std::string>(element, "id"));
        const auto kind = menuBarIndicatorKind(json::get<std::string>(element, "kind"));
        if (!id || !kind) return std::nullopt;
        return MenuBarIndicator{*id, *kind, json::get<std::string>(element, "source"),
                                json::get<bool>(element, "isEnabled")};
    } catch (const json::Error&) {
        return std::nullopt;
    }
}

Json encode(const MenuBarIndicator& indicator) {
    return Json{{"id", json::uuid(indicator.id)},
                {"kind", std::string(rawValue(indicator.kind))},
                {"source", indicator.source},
                {"isEnabled", indicator.isEnabled}};
}

// The readout reads both stored lists at every refresh, and they seldom
// change: the last reading is kept with the very bytes it was read from, and
// given again only for those bytes.
template <class T>
class LastReading {
public:
    // The lock is held only while comparing and while storing, and read runs outside it, so two
    // threads seeing new bytes may both read; whichever stores last wins. The value is returned by
    // copy.
    template <class Read>
    T of(std::vector<std::uint8_t> raw, Read read) {
        {
            const std::lock_guard guard(lock_);
            // A hit needs a stored value, so the first call always runs read, even for empty
            // bytes.
            if (value_ && raw == bytes_) return *value_;
        }
        T value = read(raw);
        const std::lock_guard guard(lock_);
        bytes_ = std::move(raw);
        value_ = value;
        return value;
    }

private:
    std::mutex lock_;
    std::vector<std::uint8_t> bytes_;
    std::optional<T> value_;
};

}  // namespace

// --- The indicator ---

std::string_view rawValue(MenuBarIndicator::Kind kind) {
    // Every kind other than temperature maps to "fanSpeed".
    return kind == MenuBarIndicator::Kind::temperature ? "temperature" : "fanSpeed";
}

// An unknown string gives none, which makes decode drop that element as not an indicator.
std::optional<MenuBarIndicator::Kind> menuBarIndicatorKind(std::string_view raw) {
    for (auto kind : MenuBarIndicator::allKinds)
        if (rawValue(kind) == raw) return kind;
    return std::nullopt;
}

std::string MenuBarIndicator::orderID() const { return MenuBarOrderID::extra(id); }

std::string_view MenuBarIndicator::defaultSource(Kind kind) {
    return kind == Kind::temperature ? "highest" : "average";
}

std::string MenuBarOrderID::extra(const Uuid& id) { return std::string(extraPrefix) + id.upper(); }

// --- Storage ---

std::vector<std::uint8_t> UserDefaultsBytes::read() const {
    // A missing key or a value that is not data both give empty bytes, which parsed treats as no
    // document.
    const auto value = defaults_.object(key_);
    if (!value) return {};
    const auto* data = value->getIf<PlistData>();
    return data ? *data : std::vector<std::uint8_t>{};
}

void UserDefaultsBytes::write(const std::vector<std::uint8_t>& bytes) { defaults_.set(key_, PlistData(bytes)); }

// --- Extra indicators ---

struct MenuBarExtraIndicators::Element {
    std::optional<MenuBarIndicator> indicator;
    Json raw;
};

std::vector<MenuBarExtraIndicators::Element> MenuBarExtraIndicators::load() const { return loadFrom(storage_.read()); }

// A document that is not an array yields no elements at all.
std::vector<MenuBarExtraIndicators::Element> MenuBarExtraIndicators::loadFrom(const std::vector<std::uint8_t>& raw) {
    std::vector<Element> elements;
    const auto document = parsed(raw);
    if (!document || !document->is_array()) return elements;
    for (const auto& raw : *document) elements.push_back({decode(raw), raw});
    return elements;
}

void MenuBarExtraIndicators::store(const std::vector<Element>& elements) {
    Json array = Json::array();
    // Decoded elements are encoded again from their fields and the rest go back as their raw JSON,
    // so an element of an unknown kind survives every store.
    for (const auto& e : elements) array.push_back(e.indicator ? encode(*e.indicator) : e.raw);
    std::string encoded;
    try {
        encoded = json::dump(array);
    } catch (const json::Error&) {
        // Only text that is not UTF-8 gets here; the stored list is worth
        // more than this one change, so it stays as it is.
        return;
    } catch (const Json::exception&) {
        return;
    }
    storage_.write(bytes(encoded));
}

// This cache is static, so it is shared by every instance; it is keyed on the bytes, so instances
// over different storage only cost a fresh read when they alternate.
std::vector<MenuBarIndicator> MenuBarExtraIndicators::items() const {
    static LastReading<std::vector<MenuBarIndicator>> last;
    return last.of(storage_.read(), [](const std::vector<std::uint8_t>& raw) {
        std::vector<MenuBarIndicator> result;
        for (const auto& e : loadFrom(raw))
            if (e.indicator) result.push_back(*e.indicator);
        return result;
    });
}

// The given items come first in their given order, then every undecodable stored element after
// them. Stored [A, X unreadable, B] with items [B] becomes [B, X], so A is removed.
void MenuBarExtraIndicators::setItems(const std::vector<MenuBarIndicator>& items) {
    std::vector<Element> elements;
    for (const auto& item : items) elements.push_back({item, {}});
    for (auto& e : load())
        if (!e.indicator) elements.push_back(std::move(e));
    store(elements);
}

MenuBarIndicator MenuBarExtraIndicators::add(MenuBarIndicator::Kind kind) {
    // A new indicator gets a random id, starts enabled and takes its kind's default source:
    // "highest" for temperature, "average" for fan speed.
    MenuBarIndicator indicator{Uuid::random(), kind, std::string(MenuBarIndicator::defaultSource(kind)), true};
    auto elements = load();
    elements.push_back({indicator, {}});
    store(elements);
    return indicator;
}

void MenuBarExtraIndicators::update(const MenuBarIndicator& indicator) {
    auto elements = load();
    for (auto& e : elements) {
        // Only the first element with that id is replaced; an unknown id writes nothing.
        if (e.indicator && e.indicator->id == indicator.id) {
            e.indicator = indicator;
            store(elements);
            return;
        }
    }
}

void MenuBarExtraIndicators::remove(const Uuid& id) {
    auto elements = load();
    const auto end = std::remove_if(elements.begin(), elements.end(),
                                    [&](const Element& e) { return e.indicator && e.indicator->id == id; });
    // Nothing matched, so storage is left unwritten.
    if (end == elements.end()) return;
    elements.erase(end, elements.end());
    store(elements);
}

// --- Order ---

std::vector<std::string> MenuBarIndicatorOrder::storedIDs() const {
    static LastReading<std::vector<std::string>> last;
    return last.of(storage_.read(), [](const std::vector<std::uint8_t>& raw) -> std::vector<std::string> {
        const auto document = parsed(raw);
        if (!document || !document->is_array()) return {};
        std::vector<std::string> ids;
        for (const auto& element : *document) {
            // One element that is not a string discards the whole stored order, not just that
            // element.
            if (!element.is_string()) return {};
            ids.push_back(element.get<std::string>());
        }
        return ids;
    });
}

// Stored ids come first, kept only if offered and not yet seen, then the remaining available ones.
// Stored [c, a, z] with available [a, b, c] gives [c, a, b].
std::vector<std::string> MenuBarIndicatorOrder::orderedIDs(const std::vector<std::string>& available) const {
    const std::unordered_set<std::string> offered(available.begin(), available.end());
    std::unordered_set<std::string> kept;
    std::vector<std::string> result;
    auto consider = [&](const std::string& id) {
        if (offered.count(id) && kept.insert(id).second) result.push_back(id);
    };
    for (const auto& id : storedIDs()) consider(id);
    for (const auto& id : available) consider(id);
    return result;
}

void MenuBarIndicatorOrder::move(const std::string& id, const std::string& target,
                                 const std::vector<std::string>& available) {
    auto ids = orderedIDs(available);
    if (id == target) return;
    const auto from = std::find(ids.begin(), ids.end(), id);
    const auto to = std::find(ids.begin(), ids.end(), target);
    if (from == ids.end() || to == ids.end()) return;
    // The target's index is taken before the erase, so an id moved down lands after the target and
    // one moved up lands before it. [a, b, c] moving a to c: j is 2, erase gives [b, c], insert
    // gives [b, c, a]; moving c to a gives [c, a, b].
    const auto j = to - ids.begin();
    ids.erase(from);
    ids.insert(ids.begin() + j, id);
    Json array = Json::array();
    for (const auto& i : ids) array.push_back(i);
    try {
        // The whole resulting order is written, so available ids that were not stored are added
        // and stored ids not now available are dropped.
        storage_.write(bytes(json::dump(array)));
    } catch (const std::exception&) {
        // Ids that are not UTF-8 cannot be written; the stored order stays.
    }
}

// --- Sources ---

std::vector<MenuBarIndicatorSource> menuBarIndicatorSources(MenuBarIndicator::Kind kind,
                                                            const MenuBarSnapshot& model) {
    std::vector<MenuBarIndicatorSource> sources;
    if (kind == MenuBarIndicator::Kind::temperature) {
        // The order is the entry's position, and empty entries are skipped without renumbering, so
        // orders can have gaps.
        for (std::size_t p = 0; p < model.tempEntries.size(); ++p) {
            const auto& entry = model.tempEntries[p];
            if (!entry) continue;
            sources.push_back({entry->sourceID(), entry->title(), static_cast<std::int64_t>(p)});
        }
        return sources;
    }
    sources.push_back({"average", "Average RPM", 0});
    for (std::size_t p = 0; p < model.fans.size(); ++p) {
        const auto& fan = model.fans[p];
        // Each fan's id is "fan:" and its number, so fan 3 gives "fan:3", and its order is its
        // position plus 2, after the average's 0.
        sources.push_back({"fan:" + std::to_string(fan.fanNumber), fan.name, static_cast<std::int64_t>(p) + 2});
    }
    return sources;
}

}  // namespace zel
