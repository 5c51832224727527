#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Foundation/Uuid.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarSnapshot.h"

namespace zel {

class UserDefaults;

// One reading the user added to the menu-bar readout beside the three fixed
// ones. It names its source by id, never by position, so it keeps pointing
// at the same sensor or fan while others come and go.
struct MenuBarIndicator {
    enum class Kind { temperature, fanSpeed };
    static constexpr std::array<Kind, 2> allKinds{Kind::temperature, Kind::fanSpeed};

    Uuid id;
    Kind kind = Kind::temperature;
    std::string source;
    bool isEnabled = true;

    // "extra:" and the id in upper case: its place in the readout order.
    std::string orderID() const;
    // The source a new indicator of this kind starts with.
    static std::string_view defaultSource(Kind kind);

    bool operator==(const MenuBarIndicator&) const = default;
};

std::string_view rawValue(MenuBarIndicator::Kind kind);
std::optional<MenuBarIndicator::Kind> menuBarIndicatorKind(std::string_view raw);

// The ids of the readout order.
namespace MenuBarOrderID {
inline constexpr std::string_view temperature = "temperature";
inline constexpr std::string_view secondTemperature = "secondTemperature";
inline constexpr std::string_view fanSpeed = "fanSpeed";
inline constexpr std::string_view extraPrefix = "extra:";
std::string extra(const Uuid& id);
}  // namespace MenuBarOrderID

// One stored byte value (a defaults key holding data). The menu-bar
// settings read it afresh on every call and never cache it.
class StoredBytes {
public:
    virtual ~StoredBytes() = default;
    virtual std::vector<std::uint8_t> read() const = 0;
    virtual void write(const std::vector<std::uint8_t>& bytes) = 0;
};

// A data value of the user defaults store; anything else stored under the
// key reads as empty.
class UserDefaultsBytes : public StoredBytes {
public:
    UserDefaultsBytes(UserDefaults& defaults, std::string key) : defaults_(defaults), key_(std::move(key)) {}
    std::vector<std::uint8_t> read() const override;
    void write(const std::vector<std::uint8_t>& bytes) override;

private:
    UserDefaults& defaults_;
    std::string key_;
};

// Bytes in memory, counting the writes (tests and the gallery).
class MemoryBytes : public StoredBytes {
public:
    explicit MemoryBytes(std::vector<std::uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
    explicit MemoryBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
    std::vector<std::uint8_t> read() const override { return bytes_; }
    void write(const std::vector<std::uint8_t>& bytes) override {
        bytes_ = bytes;
        ++writes;
    }
    std::string text() const { return {bytes_.begin(), bytes_.end()}; }
    int writes = 0;

private:
    std::vector<std::uint8_t> bytes_;
};

// The extra indicators, stored under `settingsKey::menuBarExtraIndicatorsJSON` as a JSON
// array. An element this version cannot read (a kind written by a newer
// version, a damaged member) is left out of `items` but stays stored where
// it is: no write through here drops it, and it never hides the readable
// ones beside it.
class MenuBarExtraIndicators {
public:
    explicit MenuBarExtraIndicators(StoredBytes& storage) : storage_(storage) {}

    std::vector<MenuBarIndicator> items() const;
    // Stores `items` followed by the stored elements that do not read.
    void setItems(const std::vector<MenuBarIndicator>& items);
    // Appends an enabled indicator of `kind` with a fresh id and the kind's
    // default source, and returns it.
    MenuBarIndicator add(MenuBarIndicator::Kind kind);
    // Replaces the first element with the same id; nothing is written when
    // no element has it.
    void update(const MenuBarIndicator& indicator);
    // Removes every element with the id; nothing is written when none has it.
    void remove(const Uuid& id);

private:
    // The stored array, element by element: an indicator or the element as
    // it was read. Empty when the value is not a JSON array.
    struct Element;
    std::vector<Element> load() const;
    static std::vector<Element> loadFrom(const std::vector<std::uint8_t>& raw);
    void store(const std::vector<Element>& elements);

    StoredBytes& storage_;
};

// The order of the readout's items, stored under
// `settingsKey::menuBarIndicatorOrderJSON` as a JSON array of order ids. Ids no longer available and missing ones are
// reconciled on every read.
class MenuBarIndicatorOrder {
public:
    explicit MenuBarIndicatorOrder(StoredBytes& storage) : storage_(storage) {}

    // The stored ids; empty when the value is not an array of texts.
    std::vector<std::string> storedIDs() const;
    // Stored ids still available in their stored order, then the available
    // ids the stored order lacks; no duplicates.
    std::vector<std::string> orderedIDs(const std::vector<std::string>& available) const;
    // Puts `id` where `target` is and stores the whole reconciled order;
    // nothing happens when either is not available or they are the same.
    void move(const std::string& id, const std::string& target, const std::vector<std::string>& available);

private:
    StoredBytes& storage_;
};

// One choice of an indicator's source: its stored id, the title pickers and
// the spoken text show, and the position its reading is resolved from.
struct MenuBarIndicatorSource {
    std::string id;
    std::string title;
    std::int64_t index = 0;
    bool operator==(const MenuBarIndicatorSource&) const = default;
};

// The sources of a kind for the model as it is now: for temperatures one per
// entry of the menu-bar temperature list (separators are skipped but keep
// their positions), for fan speeds the average and then every fan.
std::vector<MenuBarIndicatorSource> menuBarIndicatorSources(MenuBarIndicator::Kind kind,
                                                            const MenuBarSnapshot& model);

}  // namespace zel
