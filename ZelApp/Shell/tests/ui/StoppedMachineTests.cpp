// The application over the real simulated machine while that machine stops
// answering (SIGSTOP, as a hung sensor or a slow SMC would), with the
// dashboard open and the panel opened and closed: nothing the GUI thread
// runs calls the machine, the readings say they are paused and stay as last
// read (a read that ends in time-outs brings nothing), and sampling resumes
// by itself once the machine answers again (SIGCONT).
//
// The machine's time limits are short here (a quarter second per call in
// place of one and five): a stalled sample then lasts seconds, not minutes,
// and the property does not depend on them, since the GUI thread makes no
// call at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <iostream>

#include "FanUI/Views/Text.h"
#include "MachineSim/Testing/SimulatedMachine.h"
#include "Platform/System/MachineSystemServices.h"
#include "SMCKit/SMC.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/QtMainLoop.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"
#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"
#include "ZelApp/Views/Dashboard/DashboardPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new QtDesktop({.trayHost = true}));

constexpr auto machineTimeLimit = 250ms;

// Resumes the machine however the test ends.
struct Stopped {
    explicit Stopped(pid_t pid) : pid(pid) { ::kill(pid, SIGSTOP); }
    ~Stopped() { resume(); }
    void resume() {
        if (pid > 0) ::kill(pid, SIGCONT);
        pid = -1;
    }
    pid_t pid;
};

// How late a 10 ms timer fires on the GUI thread: the longest stall.
struct LatenessProbe {
    QTimer timer;
    QElapsedTimer since;
    qint64 longest = 0;
    LatenessProbe() {
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            longest = std::max(longest, since.restart() - 10);
        });
        since.start();
        timer.start(10);
    }
};

struct StoppedMachineTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<machine::testing::SimulatedMachine> sim;
    std::unique_ptr<Store> store;

    void SetUp() override {
        sim = std::make_unique<machine::testing::SimulatedMachine>();
        appSettings().set(PlistValue(int64_t{1}), settingsKey::updateIntervalSecs);
        auto machineSystem = std::make_shared<platform::MachineSystemServices>(sim->platformSocketPath(),
                                                                               machineTimeLimit);
        AppModelEnvironment env;
        env.mainLoop = &QtMainLoop::shared();
        env.settings = &appSettings();
        env.hardware = HardwareInfo::current(*machineSystem);
        env.system = std::make_shared<WatchedSystemServices>(machineSystem, machineCalls);
        // As the program asks the machine: on the sampler's queue, the start
        // waiting for its answer (here as long as a loaded machine may need).
        env.openSMC = [path = sim->smcSocketPath(), calls = machineCalls] {
            return std::make_shared<SMC>(
                std::make_unique<WatchedSMCTransport>(SocketSMCTransport::open(path, machineTimeLimit), calls));
        };
        env.machineStartWait = 20s;
        env.helper = std::make_unique<FakeAppHelper>(helper);
        env.logTool.path = (folder.path() / "no-log-tool").string();
        store = std::make_unique<Store>(std::make_unique<AppModel>(std::move(env)), StoreSeams{});
    }
    void TearDown() override {
        store.reset();
        sim.reset();
    }
};

TEST_F(StoppedMachineTest, TheGuiThreadNeverCallsTheMachineAndSamplingResumes) {
    AppWindows windows(*store);
    AppModel& model = store->model();
    ASSERT_GT(model.controller().fans().size(), 0u);
    // From here on every call into the machine must come from the sampler's queue.
    machineCalls->restart();
    model.start();
    ASSERT_TRUE(processUntil([&] { return model.sampleNumber() >= 2; }, 20s));
    windows.openDashboard();
    auto* dashboard = windows.dashboard()->findChild<DashboardView*>();
    ASSERT_NE(dashboard, nullptr);
    auto* overview = windows.dashboard()->findChild<OverviewPage*>();
    ASSERT_NE(overview, nullptr);
    auto* windowNotice = dashboard->readingsNotice();
    auto* panelNotice = windows.menuPanel()->findChild<ReadingsPausedNotice*>();
    ASSERT_NE(panelNotice, nullptr);
    EXPECT_FALSE(windowNotice->isVisible());
    const auto tilesAt = overview->tile(0)->mapTo(dashboard, QPoint());

    LatenessProbe probe;
    Stopped stopped(sim->pid());
    // The user keeps working: the panel opens and closes, the mode changes,
    // the diagnostics are asked for; the readings say they are paused.
    bool panelSaidIt = false;
    for (int round = 0; round < 40 && !(model.readingsPaused() && panelSaidIt); ++round) {
        windows.showMenuBarPanel();
        processUntil([] { return false; }, 150ms);
        panelSaidIt = panelNotice->isVisible() &&
                      panelNotice->text().startsWith(qs(AppModel::readingsPausedText));
        windows.panel()->hide();
        model.updateAllDiagnostics();
        processUntil([] { return false; }, 100ms);
    }
    EXPECT_TRUE(model.readingsPaused());
    EXPECT_TRUE(panelSaidIt);
    ASSERT_TRUE(processUntil([&] { return windowNotice->isVisible(); }));
    EXPECT_TRUE(windowNotice->text().startsWith(qs(AppModel::readingsPausedText)));
    // Said beside the page, which does not move for it.
    EXPECT_EQ(overview->tile(0)->mapTo(dashboard, QPoint()), tilesAt);
    const int64_t during = model.sampleNumber();
    // A read that ends while the machine is stopped changes no reading.
    const auto lastRead = model.temps();
    ASSERT_FALSE(lastRead.empty());
    // Reads follow one another while it does not answer: one has ended
    // once more calls went unanswered than a read makes.
    const uint64_t unansweredNow = model.smc()->unansweredCalls();
    const uint64_t callsInARead = model.catalog().sensors.size() + model.controller().readPlan().keys.size() + 1;
    ASSERT_TRUE(processUntil([&] { return model.smc()->unansweredCalls() > unansweredNow + callsInARead; }, 60s));
    EXPECT_EQ(model.temps(), lastRead);
    EXPECT_TRUE(model.readingsPaused());

    // Resumed while a read waits on it, one the SMC has already left a
    // question of unanswered, as a machine stopped for longer than a tick is
    // met.
    ASSERT_TRUE(processUntil([&] { return model.isSampling(); }, 60s));
    const uint64_t unansweredInRead = model.smc()->unansweredCalls();
    ASSERT_TRUE(processUntil([&] { return model.smc()->unansweredCalls() > unansweredInRead; }, 60s));
    ASSERT_TRUE(model.isSampling());
    QElapsedTimer sinceResumed;
    sinceResumed.start();
    stopped.resume();
    ASSERT_TRUE(processUntil([&] { return model.sampleNumber() > during; }, 60s));
    const qint64 firstSampleMs = sinceResumed.elapsed();
    ASSERT_TRUE(processUntil([&] { return model.sampleNumber() > during + 1 && !model.readingsPaused(); }, 60s));
    ASSERT_TRUE(processUntil([&] { return !windowNotice->isVisible(); }));
    EXPECT_FALSE(model.temps().empty());

    EXPECT_EQ(machineCalls->onWatched, 0);
    EXPECT_GT(machineCalls->elsewhere, 0);
    // A figure, not a bound: the longest the GUI thread did not turn.
    std::cout << "longest GUI-thread stall while the machine was stopped: " << probe.longest << " ms\n";
    RecordProperty("longestStallMs", static_cast<int>(probe.longest));
    // Also a figure: how soon the first sample came once the machine answered.
    std::cout << "first sample after the machine answered again: " << firstSampleMs << " ms\n";
    RecordProperty("firstSampleAfterResumeMs", static_cast<int>(firstSampleMs));
}

}  // namespace
