// The Remote page offscreen: its QR code read back by a real scanner, and a
// whole pairing driven from the page against the loopback service, with the
// phone's side played through the service's back door.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <map>
#include <thread>

#include "Platform/Keychain/InMemoryPasswordStore.h"
#include "Platform/Runtime/BlockingPool.h"
#include "Platform/Runtime/VirtualLoop.h"
#include "Platform/Testing/Program.h"
#include "Platform/Testing/RemoteServiceDouble.h"
#include "Platform/Testing/TempFolder.h"
#include "FanUI/Views/Buttons.h"
#include "ZelApp/Views/Dashboard/RemotePage.h"
#include "ZelApp/Core/Remote/MacRemoteAgent.h"
#include "FanUI/tests/support/OffscreenApplication.h"
#include "ZelCore/Settings/SettingsKeys.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

// What a scanner makes of an image: the text of the one code in it.
std::string scan(const QImage& code, const std::filesystem::path& folder) {
    // One module is 8 pixels, with the quiet zone scanners need around it.
    const int scale = 8, margin = 4;
    QImage page((code.width() + 2 * margin) * scale, (code.height() + 2 * margin) * scale, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(margin * scale, margin * scale, code.width() * scale, code.height() * scale), code);
    p.end();
    const auto file = folder / "code.png";
    page.save(QString::fromStdString(file.string()));
    const auto run = runProgram({"/usr/bin/zbarimg", "--raw", "-q", file.string()}, environmentWith({}));
    std::string text = run.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

TEST(RemotePage, TheQRCodeReadsBackAsTheLink) {
    TempFolder folder{"zel-remote-qr-"};
    const std::string link =
        "zel://pair?server=https%3A%2F%2Flocalhost%3A8443&id=6F1C2A34-52B0-4C1E-9D8A-0F6E1B2C3D4E&secret="
        "q8Zr1sTn0bYcXw5mKd2aPfLhEv7uJg3i";
    const QImage code = remoteQRImage(link);
    ASSERT_FALSE(code.isNull());
    EXPECT_EQ(code.width(), code.height());
    EXPECT_EQ(scan(code, folder.path()), link);
}

TEST(RemotePage, TheCopiedLinkIsMarkedSecretForClipboardManagers) {
    app();
    auto clipboard = systemClipboard();
    clipboard->setSensitiveText("zel://pair?id=1");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->text(), "zel://pair?id=1");
    EXPECT_EQ(data->data("x-kde-passwordManagerHint"), QByteArray("secret"));
    clipboard->clear();
    EXPECT_FALSE(clipboard->text());
}

RemoteServiceDouble& service() { return RemoteServiceDouble::shared(); }

// "Create Pairing Code" turns busy under the click. The page stays where it
// is: the focus does not pass down the page (with a ring, as if by Tab) and
// the scroll area does not run after it.
TEST(RemotePage, AButtonBusyUnderTheClickLeavesThePageWhereItIs) {
    app();
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* page = new RemotePage({});
    area.setWidget(page);
    area.resize(700, 320);
    area.show();
    area.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
    const auto now = std::chrono::system_clock::now();
    const RemoteReadiness unpaired{false, false, RemoteTransportState::off, RemoteReadiness::Hardware::supported,
                                   RemoteReadiness::Readings::fresh};
    page->setModel(remotePageModel({}, unpaired, now));
    QApplication::processEvents();
    QAbstractButton* create = page->nextActionButton();
    ASSERT_TRUE(create && create->isVisible() && create->isEnabled());
    area.verticalScrollBar()->setValue(0);
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(create->hasFocus());

    RemoteAgentState busy;
    busy.busy = true;
    page->setModel(remotePageModel(busy, unpaired, now));
    QApplication::processEvents();
    RemoteAgentState failed;
    failed.error = "The service could not be reached; check the internet connection and try again.";
    page->setModel(remotePageModel(failed, unpaired, now));
    QApplication::processEvents();

    QWidget* focused = QApplication::focusWidget();
    EXPECT_TRUE(!focused || focused == create) << focused->metaObject()->className() << " "
                                               << focused->accessibleName().toStdString();
    EXPECT_EQ(area.verticalScrollBar()->value(), 0);
    for (auto* button : page->findChildren<QAbstractButton*>()) EXPECT_FALSE(showsKeyboardFocus(button));
}

// From the keyboard the button lets go of the focus while busy and takes it
// back once usable again: the next Tab goes on from it.
TEST(RemotePage, AButtonBusyUnderTheKeyboardKeepsTheFocusOnceUsable) {
    app();
    RemotePage page({});
    page.resize(700, 600);
    page.show();
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    const auto now = std::chrono::system_clock::now();
    const RemoteReadiness unpaired{false, false, RemoteTransportState::off, RemoteReadiness::Hardware::supported,
                                   RemoteReadiness::Readings::fresh};
    page.setModel(remotePageModel({}, unpaired, now));
    QAbstractButton* create = page.nextActionButton();
    ASSERT_TRUE(create && create->isVisible());
    create->setFocus(Qt::TabFocusReason);
    RemoteAgentState busy;
    busy.busy = true;
    page.setModel(remotePageModel(busy, unpaired, now));
    EXPECT_FALSE(create->hasFocus()) << "busy: no control holds it";
    RemoteAgentState failed;
    failed.error = "The service could not be reached; check the internet connection and try again.";
    page.setModel(remotePageModel(failed, unpaired, now));
    ASSERT_TRUE(create->isVisible() && create->isEnabled());
    EXPECT_TRUE(create->hasFocus());

    // Gone on elsewhere meanwhile: that focus stays.
    page.setModel(remotePageModel(busy, unpaired, now));
    QWidget* elsewhere = page.unpairButton()->isVisible() ? page.unpairButton() : nullptr;
    for (auto* b : page.findChildren<QAbstractButton*>())
        if (!elsewhere && b != create && b->isVisible() && b->isEnabled()) elsewhere = b;
    ASSERT_TRUE(elsewhere);
    elsewhere->setFocus(Qt::TabFocusReason);
    page.setModel(remotePageModel(failed, unpaired, now));
    EXPECT_TRUE(elsewhere->hasFocus());
}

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

// A keyring that never answers: the pairing stays not known.
struct SilentIdentityStore final : RemoteIdentityStorage {
    std::atomic<int> reads{0};
    Read read() override {
        ++reads;
        return Read::unanswered();
    }
    void save(const std::optional<std::string>&) override { throw AgentError("The keyring did not answer."); }
};

struct RemotePagePairing : ::testing::Test {
    // Set by a fixture whose keyring never answers.
    std::shared_ptr<SilentIdentityStore> silentKeyring;
    TempFolder folder{"zel-remote-page-"};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>("com.brennick.Zel", folder.path() / "defaults", [](std::string_view) {});
    rt::VirtualLoop loop;
    secrets::InMemoryPasswordStore keychain;
    std::shared_ptr<MacRemoteAgent> agent;
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    rt::WallTime now = std::chrono::system_clock::now();
    bool unpairAnswer = false;
    int unpairQuestions = 0;
    std::unique_ptr<RemotePage> page;

    void SetUp() override {
        app();
        service();
        loop.manualClocks().setWall(std::chrono::system_clock::now());
        RemoteAgentEnvironment environment;
        environment.session = &RemoteService::session();
        if (silentKeyring)
            environment.identityStorage = silentKeyring;
        else
            environment.identityStorage = std::make_shared<RemoteIdentityKeychain>(keychain);
        environment.defaults = defaults;
        environment.journalFolder = folder.path() / "remote";
        environment.macName = [] { return std::string("Page Mac"); };
        // Without a store the agent pairs but runs no commands.
        agent = MacRemoteAgent::make({}, std::move(environment), loop);
        // The (empty) pairing is read off the loop before the page is used;
        // a silent keyring is asked once and the agent waits for it.
        ASSERT_TRUE(loop.runUntil(
            [&] { return silentKeyring ? silentKeyring->reads > 0 && !agent->busy() : agent->identityKnown(); },
            30s));

        RemotePageEnvironment env;
        env.agent = agent.get();
        env.loop = &loop;
        env.readiness = [](const RemoteAgentState& a, rt::WallTime) {
            return RemoteReadiness{a.paired, a.enabled, a.transport, RemoteReadiness::Hardware::supported,
                                   RemoteReadiness::Readings::fresh};
        };
        env.now = [this] { return now; };
        env.showSetup = [] {};
        env.openURL = [](const std::string&) {};
        env.clipboard = clipboard;
        env.askToUnpair = [this] {
            ++unpairQuestions;
            return unpairAnswer;
        };
        page.reset(makeRemotePage(env));
        page->resize(760, 1400);
        page->show();
    }
    void TearDown() override {
        page.reset();
        agent->stopConnection();
        loop.runUntilIdle();
        // The keyring's work (on the blocking pool) ends before the keyring.
        ASSERT_TRUE(loop.runUntil([] { return rt::BlockingPool::shared().idle(); }, 30s));
    }

    template <class Predicate>
    bool waitFor(Predicate done, std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
            loop.runUntilIdle();
            loop.advance(rt::fromSeconds(0.02));
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
};

struct RemotePageWithASilentKeyring : RemotePagePairing {
    RemotePageWithASilentKeyring() { silentKeyring = std::make_shared<SilentIdentityStore>(); }
};

// While the keyring has not given this Mac's pairing the page offers nothing
// that could not act (a code would only read the keyring again, silently):
// it says what it waits for, with the agent's error.
TEST_F(RemotePageWithASilentKeyring, APairingNotReadYetOffersNoActionThatCannotAct) {
    ASSERT_FALSE(agent->identityKnown());
    page->refresh();
    EXPECT_EQ(page->titleText()->text(), QString::fromUtf8("Reading this Mac’s pairing"));
    EXPECT_EQ(page->nextActionButton(), nullptr);
    for (auto* button : page->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(page.get())) continue;
        EXPECT_NE(button->text(), QStringLiteral("Create Pairing Code"));
        EXPECT_NE(button->text(), QStringLiteral("Create New Code"));
    }
    EXPECT_FALSE(page->enableSwitch()->isVisible());
    EXPECT_FALSE(page->pairingBlock()->isVisible());
    EXPECT_FALSE(page->pairedFooter()->isVisible());
    EXPECT_EQ(page->model().error, std::string(MacRemoteAgent::identityUnreadText));
}

// Nor does it say remote access is off while the switch is stored on: the
// readiness list tells the switch as set, the pairing as not known yet.
TEST_F(RemotePageWithASilentKeyring, ThePairingNotReadYetTellsRemoteAccessAsSet) {
    for (const bool on : {true, false}) {
        defaults->set(settingsKey::remoteAccessEnabled, PlistValue(on));
        page->refresh();
        std::map<std::string, std::string> rows;
        for (const auto& item : page->model().readiness.items()) rows[item.id] = item.detail;
        EXPECT_EQ(rows["pairing"], "Not known yet · waiting for the keyring");
        EXPECT_EQ(rows["enabled"], on ? "Enabled on this Mac" : "Off until you choose to connect");
        EXPECT_FALSE(page->enableSwitch()->isVisible());
    }
}

TEST_F(RemotePagePairing, PairsFromThePageAndTakesTheCopiedLinkBack) {
    // Never used: an invitation and nothing else.
    EXPECT_EQ(page->titleText()->text(), "Connect this Mac once. Reach it from anywhere.");
    ASSERT_TRUE(page->nextActionButton());
    EXPECT_TRUE(page->nextActionButton()->isVisible());
    EXPECT_FALSE(page->enableSwitch()->isVisible());
    EXPECT_FALSE(page->pairingBlock()->isVisible());
    EXPECT_FALSE(page->accountBlock()->isVisible());
    EXPECT_FALSE(page->pairedFooter()->isVisible());

    page->nextActionButton()->click();
    ASSERT_TRUE(waitFor([&] { return page->pairingBlock()->isVisible(); })) << agent->error().value_or("");
    const std::string link = agent->pairingLink().value();
    EXPECT_EQ(link.rfind("zel://pair?", 0), 0u);
    EXPECT_TRUE(page->qrView()->isVisible());
    EXPECT_EQ(page->qrView()->image(), remoteQRImage(link));
    EXPECT_EQ(page->expiryText()->text().left(8), "Expires ");
    EXPECT_EQ(page->titleText()->text(), "Your pairing code is ready");

    page->copyButton()->click();
    EXPECT_EQ(clipboard->content, link);
    EXPECT_EQ(clipboard->sensitiveWrites, 1);

    // Past its expiry the code is no longer offered for scanning.
    const rt::WallTime before = now;
    now = agent->pairingExpiry().value();
    page->refresh();
    EXPECT_EQ(page->expiryText()->text(), QString::fromUtf8("Code expired · create a new one"));
    EXPECT_FALSE(page->qrView()->isVisible());
    now = before;
    page->refresh();

    // The phone claims the code; the page asks to approve the account.
    service().claim(agent->identity()->deviceID.upper(), "Ada", "ada@example.com");
    ASSERT_TRUE(waitFor([&] { return page->accountBlock()->isVisible(); }));
    EXPECT_EQ(page->accountText()->text(), QString::fromUtf8("Ada · ada@example.com"));
    EXPECT_EQ(page->titleText()->text(), "Approve your account on this Mac");

    page->confirmButton()->click();
    ASSERT_TRUE(waitFor([&] { return page->enableSwitch()->isVisible(); })) << agent->error().value_or("");
    EXPECT_TRUE(agent->paired());
    EXPECT_TRUE(page->enableSwitch()->isChecked());
    EXPECT_FALSE(page->pairingBlock()->isVisible());
    EXPECT_FALSE(page->accountBlock()->isVisible());
    EXPECT_TRUE(page->pairedFooter()->isVisible());
    EXPECT_FALSE(clipboard->content) << "the link leaves the clipboard once pairing is done";

    // "Cancel" in the confirmation sends nothing.
    ASSERT_TRUE(waitFor([&] { return page->unpairButton()->isEnabled(); }));
    page->unpairButton()->click();
    // An unpairing the click had started would have turned the switch off
    // and the agent busy as soon as the loop ran it.
    QCoreApplication::processEvents();
    loop.runUntilIdle();
    EXPECT_EQ(unpairQuestions, 1);
    EXPECT_TRUE(agent->paired());
    EXPECT_TRUE(agent->enabled());
    EXPECT_FALSE(agent->busy());

    unpairAnswer = true;
    page->unpairButton()->click();
    ASSERT_TRUE(waitFor([&] { return !agent->paired() && !agent->busy(); }));
    ASSERT_TRUE(waitFor([&] { return !page->pairedFooter()->isVisible(); }));
    EXPECT_TRUE(page->noticeRow()->isVisible());
    EXPECT_FALSE(page->enableSwitch()->isVisible());
}

// Out of sight the page is not built again at each change, but the copied
// link still leaves the clipboard when its pairing ends, and the page is
// current the moment it shows.
TEST_F(RemotePagePairing, OutOfSightTheCopiedLinkStillLeavesAndThePageCatchesUpAsItShows) {
    page->nextActionButton()->click();
    ASSERT_TRUE(waitFor([&] { return page->pairingBlock()->isVisible(); })) << agent->error().value_or("");
    page->copyButton()->click();
    ASSERT_EQ(clipboard->content, agent->pairingLink());

    page->hide();
    service().claim(agent->identity()->deviceID.upper(), "Ada", "ada@example.com");
    ASSERT_TRUE(waitFor([&] { return agent->requestingAccount().has_value(); }));
    rt::spawn(loop, agent->confirmPairing());
    ASSERT_TRUE(waitFor([&] { return agent->paired() && !agent->busy(); })) << agent->error().value_or("");
    ASSERT_TRUE(waitFor([&] { return !clipboard->content.has_value(); }))
        << "the link stays on the clipboard while the page is out of sight";
    EXPECT_EQ(page->titleText()->text(), "Your pairing code is ready") << "built again while out of sight";

    page->show();
    EXPECT_TRUE(page->enableSwitch()->isVisible());
    EXPECT_TRUE(page->pairedFooter()->isVisible());
    EXPECT_FALSE(page->pairingBlock()->isVisible());
}

}  // namespace
