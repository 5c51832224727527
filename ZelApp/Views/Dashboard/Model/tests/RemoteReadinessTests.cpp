/*
 * Tests the remote-access page logic. RemoteReadiness turns pairing, switch, transport, hardware
 * class, readings class and whether the pairing is known into a title, a next action, a detail and
 * a five-row checklist. remoteHardware and remoteReadings derive the two classes from raw facts,
 * and remoteReadiness combines everything from the model's facts and the current time.
 * remotePageModel turns agent state plus readiness into the page's content. PairingLinkClipboard
 * takes a copied pairing link back off the clipboard. Fixed instants and stubbed formatters keep
 * every string independent of the clock and locale.
 */
#include <gtest/gtest.h>

#include "RemoteControl/AppBrand.h"
#include "ZelApp/Views/Dashboard/Model/RemotePageModel.h"
#include "ZelApp/Views/Dashboard/Model/RemoteReadiness.h"

using namespace zel;
using namespace std::chrono_literals;

namespace {

using T = RemoteTransportState;
using H = RemoteReadiness::Hardware;
using R = RemoteReadiness::Readings;
using S = RemoteReadiness::Status;
using A = RemoteReadiness::Action;

// Detail texts shared by several readiness cases; the first includes the app's name taken from
// AppBrand.
const std::string awake =
    "Keep this Mac awake, online and running " + std::string(AppBrand::name) + ". Connection checks retry automatically.";
const std::string needsReadings =
    "This Mac needs fresh sensor readings before they can appear remotely. Keep the app open; the status updates "
    "automatically.";

// Indexes checklist rows by id so tests can read one row directly. Reading an absent id through
// operator[] gives a default Item instead of failing.
std::map<std::string, RemoteReadiness::Item> byID(const RemoteReadiness& r) {
    std::map<std::string, RemoteReadiness::Item> items;
    for (const auto& item : r.items()) items.emplace(item.id, item);
    return items;
}

TEST(RemoteReadiness, TitleActionAndDetailFollowTheFirstMatchingRule) {
    struct Case {
        RemoteReadiness r;
        std::string title;
        A action;
        std::string detail;  // empty: not checked
    };
    // Arguments are paired, enabled, transport, hardware, readings, and an optional sixth value
    // that is false while the pairing is unread. The title follows the first state that applies;
    // the action can still come from hardware, so a required helper update asks for review even
    // while connecting. A known pairing stays in effect even when the sixth value is false.
    const std::vector<Case> cases{
        {{false, false, T::off, H::checking, R::waiting}, "Connect this Mac once. Reach it from anywhere.",
         A::createPairingCode, ""},
        {{false, false, T::pairing, H::supported, R::fresh}, "Your pairing code is ready", A::none,
         "Scan the code on iPhone, or paste its link into the iPhone or Mac remote app. Confirm your account here, "
         "then use the same account on the web."},
        {{false, false, T::awaitingConfirmation, H::supported, R::fresh}, "Approve your account on this Mac",
         A::approveAccount,
         "Review the account below, then approve it. Only the approved account can access this Mac."},
        {{true, false, T::connected, H::supported, R::fresh}, "Remote access is off", A::enableRemoteAccess,
         "Turn on remote access when you want to use your paired account. Your local cooling setup stays available."},
        {{true, true, T::connected, H::supported, R::fresh}, "Connected · Monitoring and controls supported",
         A::openRemoteApp,
         "Open Fleetdeck on iPhone, another Mac or the web. Each requested change is checked and confirmed by this "
         "Mac."},
        {{true, true, T::connected, H::helperRequired, R::fresh}, "Connected · Monitoring available",
         A::reviewFanControlSetup, "Remote fan changes need the current approved fan helper."},
        {{true, true, T::connected, H::monitoringOnly, R::fresh}, "Connected · Monitoring available", A::openRemoteApp,
         ""},
        {{true, true, T::connected, H::supported, R::stale}, "Connected · Waiting for fresh readings", A::none,
         needsReadings},
        {{true, true, T::connected, H::supported, R::sleeping}, "Monitoring paused while this Mac sleeps", A::none,
         awake},
        {{true, true, T::reconnecting, H::supported, R::fresh}, "Checking your remote connection", A::none, awake},
        {{true, true, T::unavailable, H::supported, R::fresh}, "Checking your remote connection", A::none, awake},
        {{true, true, T::connecting, H::supported, R::waiting}, "Checking your remote connection", A::none,
         needsReadings},
        {{true, true, T::connecting, H::helperUpdateRequired, R::waiting}, "Checking your remote connection",
         A::reviewFanControlSetup, ""},
        // The keyring has not given the pairing: neither paired nor unpaired,
        // so no code is offered to pair over it.
        {{false, false, T::off, H::checking, R::waiting, false}, "Reading this Mac’s pairing", A::none,
         "Pairing and remote access wait until this Mac’s pairing has been read from the keyring."},
        {{false, false, T::off, H::supported, R::fresh, false}, "Reading this Mac’s pairing", A::none, ""},
        // A pairing known to be there is not hidden by a later silence.
        {{true, true, T::connected, H::supported, R::fresh, false}, "Connected · Monitoring and controls supported",
         A::openRemoteApp, ""},
    };
    // Failures are labelled with the expected title. An empty expected detail skips the detail
    // check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(c.r.title(), c.title);
        EXPECT_EQ(c.r.nextAction(), c.action);
        if (!c.detail.empty()) {
            EXPECT_EQ(c.r.detail(), c.detail);
        }
    }
    const RemoteReadiness fresh{false, false, T::off, H::checking, R::waiting};
    // For a Mac never paired, the detail adds a sentence about confirming the account.
    EXPECT_NE(fresh.detail().find(" Confirm that account here before remote access starts."), std::string::npos);
}

TEST(RemoteReadiness, ChecklistIsFiveRowsInOrderWithTheirStatuses) {
    const RemoteReadiness never{false, false, T::off, H::checking, R::waiting};
    std::vector<std::string> ids;
    for (const auto& item : never.items()) ids.push_back(item.id);
    // The row order is fixed whatever the state.
    EXPECT_EQ(ids, (std::vector<std::string>{"pairing", "enabled", "connection", "hardware", "readings"}));
    auto items = byID(never);
    EXPECT_EQ(items["pairing"].status, S::actionNeeded);
    EXPECT_EQ(items["connection"].status, S::information);
    EXPECT_EQ(items["hardware"].detail, "Checking this Mac’s hardware");

    items = byID({false, false, T::awaitingConfirmation, H::checking, R::waiting});
    EXPECT_EQ(items["pairing"].detail, "Account waiting for your approval");
    // The pairing not read yet: remote access is told as set (a setting,
    // known without the keyring); whether a connection starts is not known.
    for (const bool set : {false, true}) {
        items = byID({false, set, T::off, H::checking, R::waiting, false});
        EXPECT_EQ(items["pairing"].detail, "Not known yet · waiting for the keyring");
        EXPECT_EQ(items["pairing"].status, S::waiting);
        EXPECT_EQ(items["enabled"].detail, set ? "Enabled on this Mac" : "Off until you choose to connect") << set;
        EXPECT_EQ(items["connection"].detail, "Not started · waiting for this Mac’s pairing");
        EXPECT_EQ(items["connection"].status, S::waiting);
    }

    // The connection row follows the transport whatever the switch says.
    items = byID({true, false, T::connected, H::supported, R::fresh});
    EXPECT_EQ(items["connection"].detail, "Encrypted connection established");
    EXPECT_EQ(items["enabled"].status, S::information);

    // Paired, enabled, connected, supported and fresh together mark every row complete.
    for (const auto& item : RemoteReadiness{true, true, T::connected, H::supported, R::fresh}.items())
        EXPECT_EQ(item.status, S::complete) << item.id;

    // Any transport short of connected leaves the connection row waiting.
    const std::vector<std::tuple<T, std::string, S>> connection{
        {T::connecting, "Connecting securely…", S::waiting},
        {T::reconnecting, "Connection interrupted · retrying", S::waiting},
        {T::unavailable, "Unavailable · check your Internet connection", S::waiting}};
    for (const auto& [transport, detail, status] : connection) {
        const auto row = byID({true, true, transport, H::supported, R::fresh})["connection"];
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(row.status, status);
    }
    // A step the user can take is actionNeeded, a limit they cannot change is information, and a
    // machine that does not answer is waiting.
    const std::vector<std::tuple<H, std::string, S>> hardware{
        {H::helperRequired, "Approve the fan helper to enable remote fan changes", S::actionNeeded},
        {H::helperUpdateRequired, "Update the fan helper for verified remote fan changes", S::actionNeeded},
        {H::monitoringOnly, "Monitoring only · verified remote fan control is unavailable on this hardware",
         S::information},
        {H::boundsUnavailable, "Fan limits unavailable · fan changes are blocked", S::actionNeeded},
        {H::anotherAccountAtTheMac, "Another account is at this Mac · fan changes wait until you are back",
         S::information},
        {H::machineNotAnswering, "Your Mac is not answering · fan changes wait until it does", S::waiting}};
    for (const auto& [h, detail, status] : hardware) {
        const auto row = byID({true, true, T::connected, h, R::fresh})["hardware"];
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(row.status, status);
    }
    // Sleeping is information, not waiting.
    const std::vector<std::tuple<R, std::string, S>> readings{
        {R::waiting, "Waiting for this Mac’s first sensor reading", S::waiting},
        {R::stale, "Readings are out of date · waiting for a new sample", S::waiting},
        {R::sleeping, "Paused while this Mac sleeps", S::information}};
    for (const auto& [r, detail, status] : readings) {
        const auto row = byID({true, true, T::connected, H::supported, r})["readings"];
        EXPECT_EQ(row.detail, detail);
        EXPECT_EQ(row.status, status);
    }
}

// The page's one way to its readiness: a helper that has not heard the
// machine comes with the machine's last sample growing old, and the page says
// both (no "Connected · Monitoring available" over a "not answering" row).
TEST(RemoteReadiness, FromTheModelsFactsAMachineNotAnsweringLeavesTheReadingsOutOfDate) {
    // A fixed instant, so freshness comes from an exact age rather than the clock.
    const rt::WallTime at = rt::WallTime(std::chrono::seconds(1'800'000'000));
    // Fans, fractional targets, helper version 4 and bounds are all present, but the last fact is
    // false, so this classifies as machineNotAnswering.
    RemoteHardwareFacts hardware{false, true, true, true, 4, true, false, false};
    RemoteReadingFacts readings;
    readings.hasTemperatures = true;
    // Sixty seconds exceeds even the 30-second cap on the freshness window, so the readings are
    // stale.
    readings.sampledAt = at - std::chrono::seconds(60);
    const auto r = remoteReadiness(true, true, T::connected, true, hardware, readings, at);
    EXPECT_EQ(r.hardware, H::machineNotAnswering);
    EXPECT_EQ(r.readings, R::stale);
    // Stale readings take the title ahead of the hardware class, so the page never reads
    // "Monitoring available" above a "not answering" row.
    EXPECT_EQ(r.title(), "Connected · Waiting for fresh readings");
    auto items = byID(r);
    EXPECT_EQ(items["hardware"].detail, "Your Mac is not answering · fan changes wait until it does");
    EXPECT_EQ(items["readings"].detail, "Readings are out of date · waiting for a new sample");
    // Passing false for a known pairing carries through to the readiness.
    EXPECT_FALSE(remoteReadiness(false, false, T::off, false, hardware, readings, at).pairingKnown);
}

TEST(RemoteReadiness, HardwareClassFirstMatchingRuleWins) {
    struct Case {
        RemoteHardwareFacts facts;
        H expected;
    };
    // Checks run in this order. Before the first sample gives checking. No fans, or no fractional
    // targets, gives monitoringOnly. An absent helper gives helperRequired. Version 3 gives
    // helperUpdateRequired, while 4 and 5 pass. After those, the last fact false gives
    // machineNotAnswering, then the seventh false gives anotherAccountAtTheMac, then missing
    // bounds gives boundsUnavailable. So version 3 still wins over both silence flags.
    const std::vector<Case> cases{
        {{true, false, false, true, 4, true}, H::checking},          // before the first sample, whatever the fans
        {{false, false, true, true, 4, true}, H::monitoringOnly},    // no fans
        {{false, true, false, true, 4, true}, H::monitoringOnly},    // no floating-point targets
        {{false, true, true, true, 3, true}, H::helperUpdateRequired},
        {{false, true, true, true, 4, true}, H::supported},
        {{false, true, true, true, 5, false}, H::boundsUnavailable},
        {{false, true, true, false, 0, true}, H::helperRequired},
        // Another account at the Mac: said so, not read as missing fan limits.
        {{false, true, true, true, 4, false, false}, H::anotherAccountAtTheMac},
        {{false, true, true, true, 3, false, false}, H::helperUpdateRequired},
        {{false, false, true, true, 4, false, false}, H::monitoringOnly},
        // A helper that has not heard the machine answer refuses everyone:
        // not read as another account at the Mac.
        {{false, true, true, true, 4, false, false, false}, H::machineNotAnswering},
        {{false, true, true, true, 3, false, false, false}, H::helperUpdateRequired},
    };
    // The index identifies the failing case.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(remoteHardware(cases[i].facts), cases[i].expected) << i;
}

TEST(RemoteReadiness, ReadingsAreFreshWithinTwiceTheIntervalPlusTwoSecondsClamped) {
    const rt::WallTime sample = rt::WallTime(std::chrono::seconds(1'800'000'000));
    struct Case {
        int64_t interval;
        std::chrono::milliseconds age;
        R expected;
    };
    // Fresh means 0 ≤ age < clamp(2 × interval + 2 s, 10 s, 30 s). Interval 2 gives 6 s, raised to
    // 10 s, so 9999 ms is fresh and 10 s is stale. Interval 10 gives 22 s, and interval 14 gives
    // exactly 30 s. Interval 30 gives 62 s, capped at 30 s. A negative age, meaning a sample
    // stamped after now, is stale.
    const std::vector<Case> cases{
        {2, 9999ms, R::fresh},   {2, 10s, R::stale},     {1, 9s, R::fresh},     {4, 10s, R::stale},
        {10, 21900ms, R::fresh}, {10, 22s, R::stale},    {14, 29999ms, R::fresh}, {30, 30s, R::stale},
        {2, 0ms, R::fresh},      {2, -1ms, R::stale},  // a sample from the future
    };
    for (const auto& c : cases) {
        const RemoteReadingFacts facts{false, sample, true, c.interval};
        EXPECT_EQ(remoteReadings(facts, sample + c.age), c.expected) << c.interval << "s, " << c.age.count() << "ms";
    }
    // Facts are sleeping, sample time, whether temperatures exist, and interval. Sleeping wins
    // even with no sample; otherwise a missing sample or missing temperatures means waiting.
    EXPECT_EQ(remoteReadings({false, std::nullopt, true, 2}, sample), R::waiting);
    EXPECT_EQ(remoteReadings({false, sample, false, 2}, sample), R::waiting);
    EXPECT_EQ(remoteReadings({true, std::nullopt, false, 2}, sample), R::sleeping) << "even before the first sample";
}

// --- What the page shows

const rt::WallTime now = rt::WallTime(std::chrono::seconds(1'800'000'000));
// Both time formatters return constant text, so the page strings do not depend on the instant,
// time zone or locale.
RemoteTimeFormat fixedFormat() {
    RemoteTimeFormat f;
    f.shortTime = [](rt::WallTime) { return std::string("10:42"); };
    f.dateTime = [](rt::WallTime) { return std::string("14 Dec 2026, 10:42"); };
    return f;
}

TEST(RemotePageModel, ShowsWhatTheAgentHolds) {
    RemoteAgentState never;
    // Never paired: the only control creates a code, and there is no switch, pairing block,
    // account or unpair button.
    auto m = remotePageModel(never, {false, false, T::off, H::supported, R::fresh}, now, fixedFormat());
    EXPECT_EQ(m.title, "Connect this Mac once. Reach it from anywhere.");
    ASSERT_TRUE(m.control);
    EXPECT_EQ(m.control->title, "Create Pairing Code");
    EXPECT_FALSE(m.showsSwitch);
    EXPECT_FALSE(m.pairing);
    EXPECT_FALSE(m.account);
    EXPECT_FALSE(m.paired) << "no unpair button";

    // The pairing not read yet: no control at all, the agent's error said.
    RemoteAgentState unread;
    unread.pairingKnown = false;
    unread.error = "Couldn’t read this Mac’s pairing from the keyring. It is read again when the keyring answers.";
    RemoteReadiness unknown{false, false, T::off, H::supported, R::fresh};
    unknown.pairingKnown = false;
    // An unread pairing offers no control at all and passes the agent's error through.
    m = remotePageModel(unread, unknown, now, fixedFormat());
    EXPECT_FALSE(m.control);
    EXPECT_FALSE(m.showsSwitch);
    EXPECT_FALSE(m.paired);
    EXPECT_EQ(m.error, unread.error);

    RemoteAgentState pairing;
    pairing.transport = T::pairing;
    pairing.pairingLink = "zel://pair?server=x&id=y&secret=z";
    pairing.pairingExpiry = now + 1s;
    m = remotePageModel(pairing, {false, false, T::pairing, H::supported, R::fresh}, now, fixedFormat());
    ASSERT_TRUE(m.pairing);
    // Before expiry, the line shows the short time and the one-use note.
    EXPECT_EQ(m.pairing->expiry, "Expires 10:42 · One use");
    EXPECT_FALSE(m.control);
    // Expired: the text changes, the block (and its code) stays while the agent keeps the link.
    m = remotePageModel(pairing, {false, false, T::pairing, H::supported, R::fresh}, now + 1s, fixedFormat());
    ASSERT_TRUE(m.pairing);
    EXPECT_EQ(m.pairing->expiry, "Code expired · create a new one");
    EXPECT_TRUE(m.pairing->expired);
    pairing.pairingExpiry.reset();
    m = remotePageModel(pairing, {false, false, T::pairing, H::supported, R::fresh}, now, fixedFormat());
    // Without an expiry the pairing block remains but has no expiry line.
    EXPECT_FALSE(m.pairing->expiry) << "no expiry line without an expiry";

    RemoteAgentState paired;
    paired.paired = paired.enabled = true;
    paired.busy = true;
    paired.transport = T::connected;
    paired.lastActivity = now;
    paired.notice = "n";
    paired.error = "e";
    // Busy disables the switch and unpair but leaves the control enabled. Notice, error and last
    // activity (in date-and-time form) pass through.
    m = remotePageModel(paired, {true, true, T::connected, H::helperUpdateRequired, R::fresh}, now, fixedFormat());
    EXPECT_TRUE(m.showsSwitch);
    EXPECT_FALSE(m.switchEnabled);
    EXPECT_FALSE(m.unpairEnabled);
    EXPECT_EQ(m.lastActivity, "14 Dec 2026, 10:42");
    EXPECT_EQ(m.notice, "n");
    EXPECT_EQ(m.error, "e");
    EXPECT_TRUE(m.statusComplete);
    ASSERT_TRUE(m.control);
    EXPECT_TRUE(m.control->enabled) << "the setup stays reachable while busy";
    // Rows follow checklist order, so index 3 is hardware and 4 is readings, and the last row has
    // no divider. The setup link appears for helperUpdateRequired but not for boundsUnavailable,
    // where the control becomes opening the remote app.
    EXPECT_TRUE(m.rows[3].showsSetUp);
    EXPECT_FALSE(m.rows[4].divider);
    m = remotePageModel(paired, {true, true, T::connected, H::boundsUnavailable, R::fresh}, now, fixedFormat());
    EXPECT_FALSE(m.rows[3].showsSetUp);
    EXPECT_EQ(m.control->title, "Open Fleetdeck");
}

// Records what PairingLinkClipboard does: each sensitive write replaces the content and is
// counted, and clear empties it.
struct FakeClipboard : Clipboard {
    std::optional<std::string> content;
    int sensitiveWrites = 0;
    void setSensitiveText(const std::string& text) override {
        content = text;
        ++sensitiveWrites;
    }
    std::optional<std::string> text() const override { return content; }
    void clear() override { content.reset(); }
};

TEST(PairingLinkClipboard, TakesTheLinkBackWhenPairingEndsUnlessReplaced) {
    FakeClipboard board;
    // copy makes exactly one sensitive write. The clipboard is cleared when the link goes away,
    // but only if it still holds the copied link.
    PairingLinkClipboard link(board);
    link.copy("zel://pair?a");
    EXPECT_EQ(board.sensitiveWrites, 1);
    link.pairingLinkChanged(std::string("zel://pair?a"));
    EXPECT_EQ(board.content, "zel://pair?a") << "still pairing";
    link.pairingLinkChanged(std::nullopt);
    EXPECT_FALSE(board.content);

    link.copy("zel://pair?b");
    // Once the user overwrites the clipboard, a later change leaves their content alone and drops
    // the copied state.
    board.content = "something the user copied";
    link.pairingLinkChanged(std::string("zel://pair?c"));
    EXPECT_EQ(board.content, "something the user copied");
    EXPECT_FALSE(link.copied());

    link.copy("zel://pair?c");
    // The copied link is also taken back when a new code replaces it, not only when pairing ends.
    link.pairingLinkChanged(std::string("zel://pair?d"));  // a new code replaces it
    EXPECT_FALSE(board.content);
}

}  // namespace
