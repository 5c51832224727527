// The stored extra indicators and readout order, and the sources an
// indicator may name.
#include <gtest/gtest.h>

#include <random>

#include "Platform/Defaults/UserDefaults.h"
#include "Platform/Foundation/Json.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Views/MenuBar/Model/MenuBarIndicator.h"
#include "ZelCore/Settings/SettingsKeys.h"

using namespace zel;

namespace {

// Kept in upper case because ids() reports each item's id through upper(), so these texts compare
// equal to what a read returns.
const std::string idA = "5A0B7C1E-0000-4000-8000-00000000000A";
const std::string idB = "5A0B7C1E-0000-4000-8000-00000000000B";

// Builds one stored element with the four members a readable indicator needs. `enabled` is pasted
// in without quotes, so passing "\"yes\"" makes isEnabled a JSON string rather than a boolean.
std::string element(const std::string& id, const std::string& kind = "temperature",
                    const std::string& source = "highest", const std::string& enabled = "true") {
    return R"({"id":")" + id + R"(","kind":")" + kind + R"(","source":")" + source + R"(","isEnabled":)" + enabled +
           "}";
}

// Only given texts the tests know parse, since the optional is dereferenced without a check.
Uuid uuid(const std::string& text) { return *Uuid::parse(text); }

// Reduces items to their upper-case id texts, so a case fails on which elements were kept and in
// what order, not on other members.
std::vector<std::string> ids(const std::vector<MenuBarIndicator>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id.upper());
    return out;
}

}  // namespace

// Each case pairs stored text with the ids that should come out. Text that is not a JSON array
// yields nothing, while inside an array each bad element (unknown kind, missing member, wrong
// member type, bad id, non-object) is dropped on its own and its neighbours survive.
TEST(MenuBarExtraIndicators, ReadsElementByElement) {
    struct Case {
        const char* name;
        std::string stored;
        std::vector<std::string> readable;
    };
    const std::vector<Case> cases{
        {"empty", "", {}},
        {"not JSON", "{oops", {}},
        {"not an array", element(idA), {}},
        {"two good ones", "[" + element(idA) + "," + element(idB, "fanSpeed", "fan:1", "false") + "]", {idA, idB}},
        {"lower-case id", "[" + element("5a0b7c1e-0000-4000-8000-00000000000a") + "]", {idA}},
        {"unknown kind beside a good one", "[" + element(idA, "power") + "," + element(idB) + "]", {idB}},
        {"missing member", R"([{"id":")" + idA + R"(","kind":"temperature","source":"x"},)" + element(idB) + "]",
         {idB}},
        {"enabled as text", "[" + element(idA, "temperature", "highest", "\"yes\"") + "," + element(idB) + "]",
         {idB}},
        {"bad id", "[" + element("not-a-uuid") + "," + element(idB) + "]", {idB}},
        {"not an object", "[42," + element(idB) + "]", {idB}},
    };
    for (const auto& c : cases) {
        // MemoryBytes counts writes, which lets every case also prove that reading never writes
        // back.
        MemoryBytes bytes(c.stored);
        EXPECT_EQ(ids(MenuBarExtraIndicators(bytes).items()), c.readable) << c.name;
        EXPECT_EQ(bytes.writes, 0) << c.name << ": reading never writes";
    }
}

TEST(MenuBarExtraIndicators, DecodesEveryMember) {
    MemoryBytes bytes("[" + element(idA, "fanSpeed", "fan:2", "false") + "]");
    const auto items = MenuBarExtraIndicators(bytes).items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], (MenuBarIndicator{uuid(idA), MenuBarIndicator::Kind::fanSpeed, "fan:2", false}));
    // The order id is "extra:" followed by the upper-case id, the same form the stored order list
    // holds.
    EXPECT_EQ(items[0].orderID(), "extra:" + idA);
}

// Each kind starts from its own source: "average" for a fan speed, "highest" for a temperature.
// Each add gets a fresh id and is appended in call order.
TEST(MenuBarExtraIndicators, AddStartsEnabledWithTheKindsDefaultSource) {
    MemoryBytes bytes;
    MenuBarExtraIndicators extras(bytes);
    const auto fan = extras.add(MenuBarIndicator::Kind::fanSpeed);
    const auto temperature = extras.add(MenuBarIndicator::Kind::temperature);
    EXPECT_EQ(fan.source, "average");
    EXPECT_TRUE(fan.isEnabled);
    EXPECT_EQ(temperature.source, "highest");
    EXPECT_NE(fan.id, temperature.id);
    EXPECT_EQ(extras.items(), (std::vector<MenuBarIndicator>{fan, temperature}));

    // Written with exactly the four members and the id in upper case.
    const Json stored = json::parse(bytes.text());
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].size(), 4u);
    EXPECT_EQ(stored[0]["id"], fan.id.upper());
    EXPECT_EQ(stored[0]["kind"], "fanSpeed");
    EXPECT_EQ(stored[0]["isEnabled"], true);
}

// One unreadable element (say, of a kind a newer version wrote) must not
// cost the user the others, neither when reading nor at the next write.
TEST(MenuBarExtraIndicators, UnreadableElementsStayStoredThroughEveryWrite) {
    // Kind "power" is unknown, so items() skips this element, but it has to survive every later
    // write.
    const std::string odd = element(idA, "power", "battery");
    MemoryBytes bytes("[" + odd + "," + element(idB) + "]");
    MenuBarExtraIndicators extras(bytes);

    const auto added = extras.add(MenuBarIndicator::Kind::fanSpeed);
    // The new indicator lands after the readable idB; the unreadable element is not counted among
    // the items.
    EXPECT_EQ(ids(extras.items()), (std::vector<std::string>{idB, added.id.upper()}));

    // Runs update, remove and setItems in turn, each of which writes the whole array.
    auto changed = extras.items()[0];
    changed.source = "averageCPU";
    extras.update(changed);
    extras.remove(added.id);
    extras.setItems({changed});

    const Json stored = json::parse(bytes.text());
    // After setItems the readable items come first and the unreadable element follows them
    // unchanged, which is why it ends up at index 1 here.
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0]["id"], idB);
    EXPECT_EQ(stored[0]["source"], "averageCPU");
    EXPECT_EQ(stored[1], json::parse(odd)) << "kept as it was stored";

    // In place, not moved to the end, by update and remove.
    MemoryBytes placed("[" + odd + "," + element(idB) + "]");
    // By contrast, a lone update leaves the unreadable element at index 0, where it was read.
    MenuBarExtraIndicators(placed).update(changed);
    EXPECT_EQ(json::parse(placed.text())[0], json::parse(odd));
}

// Both stored forms lack idB, so remove and update find no match. No write may happen, and the
// bytes must stay identical, even the undecodable "{oops".
TEST(MenuBarExtraIndicators, ChangesThatMatchNothingWriteNothing) {
    // An undecodable value must survive a stray remove or update.
    for (const std::string& stored : {std::string("{oops"), "[" + element(idA) + "]"}) {
        MemoryBytes bytes(stored);
        MenuBarExtraIndicators extras(bytes);
        extras.remove(uuid(idB));
        extras.update(MenuBarIndicator{uuid(idB), MenuBarIndicator::Kind::temperature, "highest", true});
        EXPECT_EQ(bytes.writes, 0) << stored;
        EXPECT_EQ(bytes.text(), stored);
    }
}

// Text that is not UTF-8 cannot be written as JSON. Storing empty data
// instead would cost the user every indicator and the order: both stay as
// they were stored.
TEST(MenuBarExtraIndicators, AChangeThatCannotBeEncodedKeepsWhatIsStored) {
    const std::string stored = "[" + element(idA) + "]";
    MemoryBytes bytes(stored);
    MenuBarExtraIndicators extras(bytes);
    auto changed = extras.items().at(0);
    // A 0xff byte is not valid UTF-8, so encoding the changed list fails, and both update and
    // setItems must then leave the stored bytes untouched.
    changed.source = "sensor:\xff";
    extras.update(changed);
    extras.setItems({changed});
    EXPECT_EQ(bytes.writes, 0);
    EXPECT_EQ(bytes.text(), stored);

    MemoryBytes order(R"(["fanSpeed","temperature"])");
    // The order list fails the same way when the moved id holds a byte that is not UTF-8.
    MenuBarIndicatorOrder(order).move("extra:\xff", "fanSpeed", {"fanSpeed", "temperature", "extra:\xff"});
    EXPECT_EQ(order.writes, 0);
    EXPECT_EQ(order.text(), R"(["fanSpeed","temperature"])");
}

TEST(MenuBarExtraIndicators, RemoveTakesEveryElementWithTheIdAndUpdateOnlyTheFirst) {
    // idA is stored twice; the second copy is a fan speed with source "average".
    MemoryBytes bytes("[" + element(idA) + "," + element(idB) + "," + element(idA, "fanSpeed", "average") + "]");
    MenuBarExtraIndicators extras(bytes);
    // Update stops at the first element with the id, so index 0 changes and index 2 keeps
    // "average"; remove, further down, drops both copies.
    extras.update(MenuBarIndicator{uuid(idA), MenuBarIndicator::Kind::temperature, "highestCPU", false});
    auto items = extras.items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].source, "highestCPU");
    EXPECT_EQ(items[2].source, "average");

    extras.remove(uuid(idA));
    EXPECT_EQ(ids(extras.items()), (std::vector<std::string>{idB}));
}

// Round-trips through the defaults store in a temporary folder. A second UserDefaults on the same
// path has to see what the first one wrote.
TEST(MenuBarExtraIndicators, WorkOnTheUserDefaultsStore) {
    zel::testing::TempFolder dir;
    UserDefaults defaults("com.example.menubar", dir.path());
    UserDefaultsBytes bytes(defaults, std::string(settingsKey::menuBarExtraIndicatorsJSON));
    const auto added = MenuBarExtraIndicators(bytes).add(MenuBarIndicator::Kind::temperature);

    UserDefaults again("com.example.menubar", dir.path());
    UserDefaultsBytes reread(again, std::string(settingsKey::menuBarExtraIndicatorsJSON));
    EXPECT_EQ(MenuBarExtraIndicators(reread).items(), std::vector<MenuBarIndicator>{added});

    // A value of another type reads as nothing.
    again.set(settingsKey::menuBarExtraIndicatorsJSON, PlistValue("text"));
    EXPECT_TRUE(MenuBarExtraIndicators(reread).items().empty());
}

TEST(MenuBarIndicatorOrder, ReconcilesTheStoredOrderWithWhatIsAvailable) {
    const std::string e = "extra:" + idA;
    const std::vector<std::string> available{"temperature", "secondTemperature", "fanSpeed", e};
    struct Case {
        const char* name;
        std::string stored;
        std::vector<std::string> expected;
    };
    // Stored ids come first in their stored order, but only those available and only once each;
    // the rest of `available` follows in its own order. Trace: [e, fanSpeed, extra:gone, fanSpeed]
    // keeps e and fanSpeed, then appends temperature and secondTemperature. A list with any
    // non-text element is ignored as a whole.
    const std::vector<Case> cases{
        {"nothing stored", "", available},
        {"stale and repeated ids", R"([")" + e + R"(","fanSpeed","extra:gone","fanSpeed"])",
         {e, "fanSpeed", "temperature", "secondTemperature"}},
        {"not all texts", R"(["fanSpeed", 3])", available},
        {"not JSON", "fanSpeed", available},
    };
    for (const auto& c : cases) {
        MemoryBytes bytes(c.stored);
        EXPECT_EQ(MenuBarIndicatorOrder(bytes).orderedIDs(available), c.expected) << c.name;
    }
    MemoryBytes none;
    // With nothing stored, duplicates in `available` itself still collapse: {a, b, a} gives {a,
    // b}.
    EXPECT_EQ(MenuBarIndicatorOrder(none).orderedIDs({"a", "b", "a"}), (std::vector<std::string>{"a", "b"}));
}

// Both lists are read at every refresh of the readout, and what was last read
// from them is kept: over a seeded run of stores written, changed back and
// read in turn, every read gives what the bytes read now hold.
TEST(MenuBarIndicators, AReadingIsAlwaysOfTheBytesStoredNow) {
    struct Content {
        std::string stored;
        std::vector<std::string> items;
        std::vector<std::string> order;
    };
    // The same bytes feed both readers, each taking only its own shape: an array of objects gives
    // items but no order, and an array of texts gives an order but no items.
    const std::vector<Content> contents{
        {"", {}, {}},
        {"[" + element(idA) + "]", {idA}, {}},
        {"[" + element(idA) + "," + element(idB) + "]", {idA, idB}, {}},
        {"[" + element(idB) + "," + element(idA) + "]", {idB, idA}, {}},
        {"[" + element(idA, "power") + "," + element(idB) + "]", {idB}, {}},
        {R"(["fanSpeed","temperature"])", {}, {"fanSpeed", "temperature"}},
        {R"(["temperature","fanSpeed"])", {}, {"temperature", "fanSpeed"}},
        {"{oops", {}, {}},
    };
    MemoryBytes stores[3];
    std::size_t holds[3] = {0, 0, 0};
    // A fixed seed makes the 400-step run the same on every test run.
    std::mt19937 random(11);
    for (int step = 0; step < 400; ++step) {
        const std::size_t s = random() % 3;
        // About one step in three rewrites a random store with random content, and `holds` records
        // which content it now has. Every other step reads that store and checks both readers
        // against that content, so a read kept from before the write would fail.
        if (random() % 3 == 0) {
            holds[s] = random() % contents.size();
            stores[s].write({contents[holds[s]].stored.begin(), contents[holds[s]].stored.end()});
            continue;
        }
        const auto& c = contents[holds[s]];
        EXPECT_EQ(ids(MenuBarExtraIndicators(stores[s]).items()), c.items) << step;
        EXPECT_EQ(MenuBarIndicatorOrder(stores[s]).storedIDs(), c.order) << step;
    }
}

// Each case starts from ["extra:gone"], which is unavailable, so the current order is `available`
// itself. Trace of the first case: temperature is taken out, giving [secondTemperature, fanSpeed],
// then put at fanSpeed's old index 2, giving [secondTemperature, fanSpeed, temperature]. The stale
// id is not written back.
TEST(MenuBarIndicatorOrder, MoveTakesTheTargetsPlace) {
    const std::vector<std::string> available{"temperature", "secondTemperature", "fanSpeed"};
    struct Case {
        std::string id, target;
        std::optional<std::vector<std::string>> stored;  // none: nothing written
    };
    const std::vector<Case> cases{
        {"temperature", "fanSpeed", std::vector<std::string>{"secondTemperature", "fanSpeed", "temperature"}},
        {"fanSpeed", "temperature", std::vector<std::string>{"fanSpeed", "temperature", "secondTemperature"}},
        {"fanSpeed", "fanSpeed", std::nullopt},
        {"extra:gone", "fanSpeed", std::nullopt},
        {"fanSpeed", "extra:gone", std::nullopt},
    };
    for (const auto& c : cases) {
        MemoryBytes bytes(R"(["extra:gone"])");
        MenuBarIndicatorOrder(bytes).move(c.id, c.target, available);
        // Moving onto itself, or naming an id or target that is not available, writes nothing.
        if (!c.stored) {
            EXPECT_EQ(bytes.writes, 0) << c.id << " to " << c.target;
            continue;
        }
        EXPECT_EQ(json::parse(bytes.text()), Json(*c.stored)) << c.id << " to " << c.target;
    }
}

TEST(MenuBarIndicatorSources, FollowTheModelsEntriesAndFans) {
    MenuBarSnapshot model;
    // A source's number is its position in the entry list: 0 computer average, 1 highest, 3
    // average CPU, 4 highest CPU, then the sensors from 5 on. Position 2 gives no source, and
    // neither does position 6, the CPU-relative sensor.
    model.tempEntries = menuBarTempEntries(40, 60, 50, 55,
                                           {{"TC0P", "CPU Proximity", SensorCategory::cpu, 51},
                                            {"TC0c", "CPU Core Relative", SensorCategory::cpuRelative, 10},
                                            {"TG0P", "GPU Proximity", SensorCategory::gpu, 45}});
    const auto temperatures = menuBarIndicatorSources(MenuBarIndicator::Kind::temperature, model);
    const std::vector<MenuBarIndicatorSource> expected{
        {"computerAverage", "Computer Average", 0}, {"highest", "Highest", 1},
        {"averageCPU", "Average CPU", 3},          {"highestCPU", "Highest CPU", 4},
        {"sensor:TC0P", "CPU Proximity", 5},       {"sensor:TG0P", "GPU Proximity", 7}};
    EXPECT_EQ(temperatures, expected);

    EXPECT_EQ(menuBarIndicatorSources(MenuBarIndicator::Kind::fanSpeed, model),
              (std::vector<MenuBarIndicatorSource>{{"average", "Average RPM", 0}}))
        << "without fans only the average";

    // Fan sources keep their fan index in the id ("fan:3"), while their positions run on from 2
    // after the average.
    model.fans = {{0, "Left", 1200}, {3, "Right", 1800}};
    EXPECT_EQ(menuBarIndicatorSources(MenuBarIndicator::Kind::fanSpeed, model),
              (std::vector<MenuBarIndicatorSource>{
                  {"average", "Average RPM", 0}, {"fan:0", "Left", 2}, {"fan:3", "Right", 3}}));
}
