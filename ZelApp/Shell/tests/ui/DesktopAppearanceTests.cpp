// The views follow the desktop's look, live: a settings portal of the test's
// own on a private session bus, the application's palette where no portal
// answers, the application font's size, and the program's real windows,
// panel, tray icon and menus under a virtual display.
#include <gtest/gtest.h>


#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMenu>
#include <QPointer>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTimer>

#include <optional>

#include "ZelApp/Shell/AppControl.h"
#include "ZelApp/Shell/AppWindows.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"
#include "ZelApp/Shell/QtMainLoop.h"
#include "ZelApp/Shell/SystemIntegration.h"
#include "ZelApp/Core/Control/MacControlAdapter.h"
#include "ZelApp/Core/Store/tests/support/CoreTestEnvironment.h"
#include "ZelApp/Views/MenuBar/MenuPanel.h"
#include "ZelApp/Views/Settings/SettingsWindow.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

// A virtual display and a private session bus.
const auto* const desktop = ::testing::AddGlobalTestEnvironment(new QtDesktop({.privateSessionBus = true}));

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");

// The settings portal, started with its settings ("namespace:key=u:1").
class FakePortal {
public:
    explicit FakePortal(std::vector<std::string> settings) {
        settings.insert(settings.begin(), {"/usr/bin/python3", ZEL_FAKE_SETTINGS_PORTAL});
        process_.emplace(settings, std::map<std::string, std::string>{}, QtDesktop::folder() / "portal.log");
        if (process_->readLine(20s) != "ready") throw std::runtime_error("no fake portal");
    }
    ~FakePortal() {
        process_.reset();
        // The next test starts on a bus without it.
        processUntil([] { return !QDBusConnection::sessionBus().interface()->isServiceRegistered(portalService); });
    }
    // Changes a setting as the desktop would, with its change signal.
    void set(const QString& key, const QString& value,
             const QString& space = QStringLiteral("org.freedesktop.appearance")) {
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, QStringLiteral("/org/freedesktop/portal/desktop"),
                                                           QStringLiteral("org.zel.TestPortal"), QStringLiteral("Set"));
        call << space << key << value;
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

private:
    std::optional<ChildProcess> process_;
};

bool isDark(const QColor& colour) { return colour.lightnessF() < 0.3; }
bool isLight(const QColor& colour) { return colour.lightnessF() > 0.8; }

// What a widget is painted on, as Qt draws it.
QColor background(QWidget* widget) {
    const QImage image = widget->grab().toImage();
    return image.pixelColor(3, image.height() - 4);
}

// The mean lightness of the tray icon's ink.
// How light the readout's ink is: the share of light among its opaque
// black-or-white pixels (1 all light, 0 all dark). Its rim in the other
// lightness is translucent and does not count.
double inkLightness(const QIcon& icon) {
    const QImage image = icon.pixmap(64, 64).toImage();
    int light = 0, dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alphaF() < 0.9) continue;
            light += c.lightnessF() > 0.8;
            dark += c.lightnessF() < 0.2;
        }
    return light + dark ? static_cast<double>(light) / (light + dark) : -1;
}

struct DesktopAppearanceTest : ::testing::Test, CoreTestEnvironment {
    std::unique_ptr<Store> store;
    QPalette palette = QApplication::palette();
    QFont font = QApplication::font();

    void SetUp() override {
        appSettings().set(PlistValue(true), settingsKey::noHelper);
        appSettings().set(PlistValue(true), settingsKey::setupCompleted);
        StoreSeams seams;
        seams.makeControl = MacControlAdapter::factory();
        store = std::make_unique<Store>(makeModel(), std::move(seams));
    }
    void TearDown() override {
        QApplication::setPalette(palette);
        QApplication::setFont(font);
    }
};

TEST_F(DesktopAppearanceTest, TheWindowsStartDarkWithThePortalAndFollowItInPlace) {
    FakePortal portal({"org.freedesktop.appearance:color-scheme=u:1", "org.freedesktop.appearance:contrast=u:0"});
    DesktopAppearanceFollower follower;
    // Asked without waiting: followed as the portal answers.
    ASSERT_TRUE(processUntil([] { return ViewEnvironment::application().dark; }));
    EXPECT_FALSE(ViewEnvironment::application().increasedContrast);

    AppWindows windows(*store);
    ModeMenu modes(*store);
    windows.openSettings();
    windows.openDashboard();
    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible() && windows.settings()->isVisible(); }));
    for (QWidget* window : {windows.settings(), windows.panel(), windows.dashboard()})
        EXPECT_TRUE(isDark(background(window))) << window->objectName().toStdString();
    EXPECT_GT(inkLightness(windows.readoutIcon()), 0.8) << "light ink for a dark panel";

    // The shell's alert takes the look as it opens.
    QtAppShell shell(windows);
    QColor alertBackground;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (QWidget* alert = QApplication::activeModalWidget()) {
            alertBackground = alert->palette().color(QPalette::Window);
            shell.endSheets();
        }
    });
    poll.start(20);
    shell.runAlert("Enable Manual fan control?", "Your Mac’s fans stay where you set them.", {"Enable", "Cancel"});
    poll.stop();
    EXPECT_TRUE(isDark(alertBackground));
    // The alert took the pointer from the panel, as a click elsewhere would;
    // the X server says so when it gets to it, which on a busy machine can be
    // after the alert has returned, and would then close the menu below too.
    processUntil([&] { return !windows.panel()->isVisible(); }, 1s);
    if (!windows.panel()->isVisible()) windows.toggleMenuBarPanel();

    // The user is busy: a menu is open and the interval slider is held.
    modes.menu()->popup(QPoint(600, 300));
    ASSERT_TRUE(processUntil([&] { return modes.menu()->isVisible(); }));
    EXPECT_TRUE(isDark(modes.menu()->palette().color(QPalette::Window))) << "a menu takes the look as it opens";
    QPointer<QSlider> slider = windows.generalSettings()->intervalSlider();
    slider->setSliderDown(true);
    slider->setValue(slider->minimum() + 1);
    const int held = slider->value();
    QPointer<QWidget> panelReading = windows.menuPanel()->hottestReading();

    portal.set(QStringLiteral("color-scheme"), QStringLiteral("u:2"));
    ASSERT_TRUE(processUntil([] { return !ViewEnvironment::application().dark; }));
    processUntil([] { return false; }, 100ms);
    for (QWidget* window : {windows.settings(), windows.panel(), windows.dashboard()})
        EXPECT_TRUE(isLight(background(window))) << window->objectName().toStdString();
    EXPECT_LT(inkLightness(windows.readoutIcon()), 0.2);
    EXPECT_TRUE(isLight(modes.menu()->palette().color(QPalette::Window)));
    EXPECT_TRUE(modes.menu()->isVisible()) << "the open menu stays open";
    ASSERT_TRUE(slider && panelReading) << "nothing was rebuilt";
    EXPECT_TRUE(slider->isSliderDown());
    EXPECT_EQ(slider->value(), held);
    EXPECT_TRUE(windows.panel()->isVisible());
    modes.menu()->hide();

    // A dialog opened now, and one already open when the contrast changes.
    windows.generalSettings()->unitPicker()->showPopup();
    auto* list = windows.generalSettings()->unitPicker()->view()->window();
    ASSERT_TRUE(processUntil([&] { return list->isVisible(); }));
    EXPECT_FALSE(ViewEnvironment::of(list).increasedContrast);
    portal.set(QStringLiteral("contrast"), QStringLiteral("u:1"));
    ASSERT_TRUE(processUntil([] { return ViewEnvironment::application().increasedContrast; }));
    EXPECT_FALSE(ViewEnvironment::application().dark);
    EXPECT_TRUE(ViewEnvironment::of(list).increasedContrast);
    EXPECT_TRUE(ViewEnvironment::of(windows.generalSettings()->unitPicker()).increasedContrast);
    EXPECT_TRUE(ViewEnvironment::of(windows.menuPanel()->hottestReading()).increasedContrast);
    EXPECT_EQ(follower.portalSettings().contrast, 1);
}

TEST_F(DesktopAppearanceTest, APortalWithoutReadAllIsReadKeyByKey) {
    FakePortal portal({"--no-read-all", "org.freedesktop.appearance:color-scheme=u:1",
                       "org.freedesktop.appearance:contrast=u:1", "org.gnome.desktop.interface:enable-animations=b:false"});
    DesktopAppearanceFollower follower;
    ASSERT_TRUE(processUntil([] { return ViewEnvironment::application().reduceMotion; }));
    const ViewEnvironment env = ViewEnvironment::application();
    EXPECT_TRUE(env.dark);
    EXPECT_TRUE(env.increasedContrast);
    EXPECT_TRUE(env.reduceMotion);
    EXPECT_FALSE(env.reduceTransparency);
}

TEST_F(DesktopAppearanceTest, WithoutAPortalThePaletteDecidesUntilOneAppears) {
    DesktopAppearanceFollower follower;
    AppWindows windows(*store);
    EXPECT_FALSE(ViewEnvironment::application().dark);
    EXPECT_TRUE(isLight(background(windows.settings())));

    QPalette dark = palette;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    QApplication::setPalette(dark);
    ASSERT_TRUE(processUntil([] { return ViewEnvironment::application().dark; }));
    EXPECT_FALSE(ViewEnvironment::application().increasedContrast);
    EXPECT_TRUE(isDark(background(windows.settings())));
    EXPECT_TRUE(isDark(background(windows.panel())));

    // A portal that appears later says light; it now outranks the palette.
    FakePortal portal({"org.freedesktop.appearance:color-scheme=u:2"});
    ASSERT_TRUE(processUntil([] { return !ViewEnvironment::application().dark; }));
    EXPECT_TRUE(isLight(background(windows.settings())));
}

TEST_F(DesktopAppearanceTest, ALargerInterfaceFontSelectsALargerTextSizeThePanelAndSettingsTake) {
    DesktopAppearanceFollower follower;
    AppWindows windows(*store);
    windows.openSettings();
    windows.toggleMenuBarPanel();
    ASSERT_TRUE(processUntil([&] { return windows.panel()->isVisible(); }));
    EXPECT_EQ(ViewEnvironment::application().textSize, TextSize::large);
    const int panelText = windows.menuPanel()->hottestReading()->font().pixelSize();
    const int panelHeight = windows.panel()->height();
    const int settingsText = windows.generalSettings()->font().pixelSize();

    QFont larger = font;
    larger.setPointSizeF(16);
    QApplication::setFont(larger);
    ASSERT_TRUE(processUntil([] { return ViewEnvironment::application().textSize == TextSize::xxxLarge; }));
    EXPECT_EQ(ViewEnvironment::of(windows.menuPanel()).textSize, TextSize::xxxLarge);
    EXPECT_EQ(ViewEnvironment::of(windows.generalSettings()).textSize, TextSize::xxxLarge);
    EXPECT_GT(windows.menuPanel()->hottestReading()->font().pixelSize(), panelText);
    EXPECT_GT(windows.generalSettings()->font().pixelSize(), settingsText);
    ASSERT_TRUE(processUntil([&] { return windows.panel()->height() > panelHeight; })) << "the panel lays out anew";
}

}  // namespace

namespace {

// On a session bus with no status-notifier watcher and no tray yet, the
// tray icon waits, and is made once an XEmbed tray starts, showing in it.
TEST_F(DesktopAppearanceTest, AnXEmbedTrayThatStartsLaterTakesTheIcon) {
    AppWindows windows(*store);
    // The watcher's first look (none owns its name) settles at once.
    processUntil([] { return false; }, 1500ms);
    EXPECT_EQ(windows.tray(), nullptr) << "no tray to show it in yet";
    zel::testing::ChildProcess tray({"trayer", "--edge", "top", "--align", "right"}, {},
                                    QtDesktop::folder() / "late-trayer.log");
    ASSERT_TRUE(processUntil([&] { return windows.tray() && windows.tray()->geometry().isValid(); }, 20s))
        << "the icon in the tray that came";
    EXPECT_FALSE(windows.tray()->icon().isNull());
}

}  // namespace
