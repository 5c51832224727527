// The configuration pages and their editor sheet for the gallery, at the
// window's default size, over a host that keeps everything in memory.
#include <QBoxLayout>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "FanUI/Views/Gallery.h"
#include "RemoteControl/ControlFailure.h"
#include "ZelApp/Views/Dashboard/ConfigurationPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/Setup/FanAccessNoticeView.h"

using namespace zel;

namespace {

// Pads n to twelve digits in the UUID's last group, so id(101) gives
// "00000000-0000-4000-8000-000000000101"; the parsed result is dereferenced without a check.
Uuid id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return *Uuid::parse(text);
}

// A ConfigurationHost whose state is plain public fields, which each state's setup edits before
// any view reads them. apply accepts every mutation unless refusal holds a text, in which case it
// throws ControlFailure carrying that text; runAlert always answers -1.
class MemoryHost final : public ConfigurationHost {
public:
    ControlSettings settings;
    std::vector<FanCapability> fanList{{0, "Left Fan", 1200, 6000}, {1, "Right Fan", 1300, 6500}};
    uint64_t revision = 7;
    // The settings change once the page or sheet has looked at them.
    bool changesAfterFirstLook = false;
    // Counts calls to settingsRevision, but only while changesAfterFirstLook is set.
    int looks = 0;
    bool battery = true;
    std::map<int64_t, std::string> reasons;
    std::optional<std::string> warning;
    ParkedDraft parked;
    std::optional<std::string> refusal;

    ControlSettings readSettings() override { return settings; }
    std::vector<FanCapability> fans() override { return fanList; }
    void apply(const ControlMutation&) override {
        if (refusal) throw ControlFailure(*refusal);
    }
    // The post-increment makes the first call see looks as 0 and return revision (7); every later
    // call returns revision + 1 (8).
    uint64_t settingsRevision() override { return changesAfterFirstLook && looks++ > 0 ? revision + 1 : revision; }
    bool hasInternalBattery() override { return battery; }
    // These three keys are the only sensors the host lists, so a rule on any other key, such as
    // TX9Z in editedDraft, names a sensor it does not have.
    std::vector<std::string> sensorKeys() override { return {"TC0P", "Tg05", "Tp09"}; }
    SensorNames sensorNames() override {
        return {{"TC0P", "CPU Proximity"}, {"Tg05", "GPU Cluster"}, {"Tp09", "Performance Core 1"}};
    }
    bool rulesUseMaximum() override { return true; }
    std::map<int64_t, std::string> coolingReasons() override { return reasons; }
    std::optional<std::string> ruleSensorWarning() override { return warning; }
    int runAlert(const std::string&, const std::string&, const std::vector<std::string>&) override { return -1; }
    // Returns whatever park last stored, or the draft a setup placed in parked.
    ParkedDraft parkedDraft() override { return parked; }
    void park(ParkedDraft p) override { parked = std::move(p); }
};

// Lives as long as the widget it is given to.
class HostOwner : public QObject {
public:
    // As a child of the widget, it is deleted along with the widget, dropping this shared_ptr.
    // sheet hands the editor the host by reference and uses this owner to keep the host alive.
    HostOwner(std::shared_ptr<MemoryHost> host, QObject* parent) : QObject(parent), host(std::move(host)) {}
    std::shared_ptr<MemoryHost> host;
};

FanCurve curve(int n, std::string name, bool enabled, std::optional<int64_t> fan = std::nullopt,
               std::optional<CoolingPowerSource> source = std::nullopt) {
    FanCurve c;
    // Curve ids start at 101, so for the n used here they never match the profile ids id(1) to
    // id(3).
    c.id = id(100 + n);
    c.name = std::move(name);
    // Odd n reads the highest CPU value; even n reads sensor Tg05.
    c.sensor = n % 2 ? "cpu.highest" : "sensor:Tg05";
    c.fanID = fan;
    c.enabled = enabled;
    c.powerSource = source;
    c.points = {{40, 20}, {55, 50}, {70, 80}, {80, 100}};
    return c;
}

FanProfile profile(int n, std::string name, ControlMode mode) {
    FanProfile p;
    p.id = id(n);
    p.name = std::move(name);
    p.mode = mode;
    p.manualRPMs = {2400, 2600};
    p.powerRules = {ControlRule{"cpu.highest", std::nullopt, 75, 70, true}};
    p.batteryRules = {ControlRule{"sensor:TC0P", 0, 65, 50, true}};
    p.curves = {curve(1, "Balanced", true)};
    p.rampTime = 10;
    return p;
}

ControlSettings richSettings() {
    ControlSettings s;
    s.mode = ControlMode::rules;
    s.manualRPMs = {2400, 2600};
    s.powerRules = {ControlRule{"cpu.highest", std::nullopt, 75, 70, true}};
    s.fanCurves = {curve(1, "Balanced", true), curve(2, "Graphics load", true, 1, CoolingPowerSource::powerAdapter),
                   curve(3, "Quiet nights", false)};
    // The active profile is taken from the settings themselves, so the current settings and
    // "Everyday" agree at the start.
    auto active = FanProfile::fromSettings(id(1), "Everyday", s);
    s.profiles = {active, profile(2, "Silent Work", ControlMode::automatic),
                  profile(3, "Render Session With A Longer Name", ControlMode::maximum)};
    s.activeProfileID = id(1);
    s.selectedProfileID = id(1);
    return s;
}

using Setup = std::function<void(MemoryHost&)>;

// Every build makes a new host and view, and setup edits the host before anything reads it;
// readStoredPage answers with the requested page, so the window opens on it.
Gallery::Builder window(DashboardPage page, Setup setup, std::optional<FanAccessFacts> notice = std::nullopt) {
    return [page, setup, notice] {
        auto host = std::make_unique<MemoryHost>();
        host->settings = richSettings();
        if (setup) setup(*host);
        DashboardActions actions;
        const std::string stored(rawValue(page));
        actions.readStoredPage = [stored] { return std::optional<std::string>(stored); };
        auto* view = new DashboardView(actions);
        DashboardModel model;
        model.isLoading = false;
        // Taken from the host's fan list, so a setup that clears the fans also changes what the
        // model says.
        model.hasFans = !host->fanList.empty();
        model.attention.isLoading = false;
        model.attention.hasFans = model.hasFans;
        model.attention.helperRunning = true;
        model.attention.sensorsEmpty = false;
        // The toolbar's switcher shows the mode the pages describe.
        model.mode = host->settings.mode;
        view->setModel(model);
        // The unique host is moved into the pages here. Then, when a notice is given, a notice
        // view is added to the box layout of each child of the page named accessNoticeSlot.
        installConfigurationPages(*view, std::move(host));
        // The fan access notice as the program puts it into the page.
        if (notice)
            for (auto* slot : view->pageWidget(page)->findChildren<QWidget*>(QStringLiteral("accessNoticeSlot")))
                (new FanAccessNoticeView(qobject_cast<QBoxLayout*>(slot->layout()), -1, nullptr, {}, slot))
                    ->setFacts(*notice);
        view->setFixedSize(980, 680);

        return static_cast<QWidget*>(view);
    };
}

// A parked draft of the rules page with edits.
void editedDraft(MemoryHost& h, bool invalid) {
    // The draft starts from the current settings and sets rampTime to 25, so it differs from them;
    // invalid adds a power rule on TX9Z, a key that sensorKeys does not list. It is parked with
    // the host's current revision, so it is stale only if a setup lowers parked.revision
    // afterwards, as rules-stale does.
    auto draft = profileFromSettings(RulesPageModel::draftID, std::string(RulesPageModel::draftName), h.settings,
                                     h.fanList, h.battery);
    draft.rampTime = 25;
    if (invalid) draft.powerRules.push_back(ControlRule{"sensor:TX9Z", std::nullopt, 60, 50, true});
    h.parked = {draft, h.settings, h.revision, "Everyday"};
}

Gallery::Builder sheet(std::optional<FanProfile> p, std::optional<FanCurve> c, Setup setup, bool failedSave = false) {
    return [p, c, setup, failedSave] {
        // Shared rather than unique, so that HostOwner can hold it for as long as the editor
        // lives.
        auto host = std::make_shared<MemoryHost>();
        host->settings = richSettings();
        if (setup) setup(*host);
        auto* editor = new MacConfigurationEditor(*host, p, c);
        new HostOwner(host, editor);
        // refusal is set only after the editor is built, so every apply from here on throws;
        // appear and save then run, and refresh redraws the sheet with the outcome.
        if (failedSave) {
            host->refusal = "unsupported_rules";
            editor->model().appear();
            editor->model().save();
            editor->refresh();
        }
        return static_cast<QWidget*>(editor);
    };
}

}  // namespace

void registerConfigurationGalleryStates(Gallery& g) {
    using P = DashboardPage;
    // Window states are registered at 980, the width window fixes; sheet states are registered at
    // 580.
    g.add("configuration/rules-current-profile", window(P::rules, nullptr), 980);
    g.add("configuration/rules-new-with-reasons", window(P::rules, [](MemoryHost& h) {
        // Clears both profile ids so that no profile is active or selected, then fills in cooling
        // reasons and a sensor warning.
        h.settings.activeProfileID.reset();
        h.settings.selectedProfileID.reset();
        h.reasons = {{0, "Balanced 62%"}, {1, "Rule 1 (Highest CPU above 75°)"}};
        h.warning = "Waiting for sensor readings: GPU Cluster";
    }), 980);
    g.add("configuration/rules-edited", window(P::rules, [](MemoryHost& h) { editedDraft(h, false); }), 980);
    g.add("configuration/rules-edited-invalid", window(P::rules, [](MemoryHost& h) { editedDraft(h, true); }), 980);
    g.add("configuration/rules-stale", window(P::rules, [](MemoryHost& h) {
        editedDraft(h, false);
        // One revision behind the host's, so the draft was parked against settings that have since
        // moved on.
        h.parked.revision = h.revision - 1;
    }), 980);
    g.add("configuration/rules-monitoring-only", window(P::rules, nullptr, FanAccessFacts{false, false, false, true}),
          980);
    // With the fan list empty, window sets model.hasFans to false.
    g.add("configuration/rules-no-fans", window(P::rules, [](MemoryHost& h) { h.fanList.clear(); }), 980);
    g.add("configuration/profiles", window(P::profiles, nullptr), 980);
    g.add("configuration/profiles-all-notices", window(P::profiles, nullptr, FanAccessFacts{true, true, false, true}),
          980);
    g.add("configuration/profiles-modified", window(P::profiles, [](MemoryHost& h) {
        h.settings.mode = ControlMode::maximum;
    }), 980);
    g.add("configuration/profiles-empty", window(P::profiles, [](MemoryHost& h) {
        h.settings.profiles.clear();
        h.settings.activeProfileID.reset();
        h.settings.selectedProfileID.reset();
    }), 980);
    g.add("configuration/curves", window(P::curves, [](MemoryHost& h) {
        // Fan 5 is neither of the host's two fans, 0 and 1.
        h.settings.fanCurves.push_back(curve(5, "From another Mac", true, 5));
    }), 980);
    g.add("configuration/curves-system-mode", window(P::curves, [](MemoryHost& h) {
        h.settings.mode = ControlMode::automatic;
    }), 980);
    g.add("configuration/curves-empty", window(P::curves, [](MemoryHost& h) { h.settings.fanCurves.clear(); }), 980);
    g.add("configuration/curves-monitoring-only", window(P::curves, nullptr, FanAccessFacts{false, false, false, true}),
          980);

    g.add("configuration/editor-profile", sheet(profile(2, "Silent Work", ControlMode::manual), std::nullopt, nullptr),
          580);
    // The name is a single space.
    g.add("configuration/editor-profile-invalid", sheet(profile(2, " ", ControlMode::rules), std::nullopt, nullptr),
          580);
    g.add("configuration/editor-curve-rules", sheet(std::nullopt, curve(1, "Balanced", true), nullptr), 580);
    // In the room the dashboard's default size leaves under its toolbar:
    // the sheet ends at the window's edge and the form scrolls.
    g.add("configuration/editor-curve-in-window-room", [] {
        auto* frame = new QWidget;
        // 680 − 54 − 2 leaves a 580 × 624 frame, and the editor is sized to fill it.
        frame->setFixedSize(580, 680 - 54 - 2);
        auto* editor = sheet(std::nullopt, curve(1, "Balanced", true), nullptr)();
        editor->setParent(frame);
        editor->setGeometry(frame->rect());
        return frame;
    }, 580);
    g.add("configuration/editor-curve-refused", sheet(std::nullopt, curve(4, "Battery only", true, std::nullopt,
                                                                         CoolingPowerSource::battery),
                                                      nullptr, true),
          580);
    // changesAfterFirstLook makes the revision move after the first look, so the sheet's settings
    // change underneath it.
    g.add("configuration/editor-profile-stale", sheet(profile(3, "Render Session", ControlMode::maximum), std::nullopt,
                                                      [](MemoryHost& h) { h.changesAfterFirstLook = true; }),
          580);
    g.add("configuration/editor-curve-no-battery", sheet(std::nullopt, curve(5, "Quiet", false), [](MemoryHost& h) {
        h.battery = false;
    }), 580);
    g.add("configuration/editor-empty", sheet(std::nullopt, std::nullopt, nullptr), 580);
    // The setup was asked for while the editor is open: the sheet says it
    // follows, under the form.
    g.add("configuration/editor-curve-setup-waits", [] {
        // A 1 px margin sets the editor inside the sheet frame, which carries the waiting note.
        auto* frame = new FanSheet(nullptr);
        auto* layout = new QVBoxLayout(frame);
        layout->setContentsMargins(1, 1, 1, 1);
        auto* editor = sheet(std::nullopt, curve(1, "Balanced", true), nullptr)();
        layout->addWidget(editor);
        frame->setPreferredSize(QSize(580, 560));
        frame->setNote(qs(SetupText::waitingForSheet));
        return static_cast<QWidget*>(frame);
    }, 580);
}
