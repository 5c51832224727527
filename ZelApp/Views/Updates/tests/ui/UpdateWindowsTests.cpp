// The updater's windows as the application's alerts: each answer of the
// user comes back once, closing counts as the cautious answer, feed texts
// stay plain text, and the buttons stay whole at large text.
#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <optional>
#include <tuple>

#include "FanUI/Views/Alerts.h"
#include "ZelApp/Views/Updates/UpdateWindows.h"

using namespace zel;
using Choice = update::UserInterface::Choice;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "update-windows-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Kept to the end of the process: the kit's font and symbol caches
    // outlive every test.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

FanButton* button(FanAlert* alert, const char* label) {
    for (auto* b : alert->buttons())
        if (b->text() == QString::fromUtf8(label)) return b;
    return nullptr;
}

}  // namespace

// Release notes with bullets read as a list: a wrapped item's second line
// starts under its text, not under the bullet; a line between is a paragraph.
TEST(UpdateWindows, BulletedNotesAreAListWithAHangingIndent) {
    application();
    UpdateWindows windows("1.0");
    update::AppcastItem item{.releaseNotes = "What changed:\n"
                                             "\u2022 Fixes a crash when a fan disappears while the dashboard is open "
                                             "and the window is narrow enough for this to wrap onto more lines.\n"
                                             "- Quieter fans.\n"
                                             "Thanks for the reports.",
                             .version = "210",
                             .displayVersion = "2.1"};
    windows.showUpdateFound(item, [](Choice) {});
    QPointer<FanAlert> alert = windows.window();
    ASSERT_TRUE(alert);
    QApplication::processEvents();
    EXPECT_EQ(alert->detailsText()->text(), "What changed:");
    ASSERT_EQ(alert->detailsList().size(), 2u);
    const auto [bullet, text] = alert->detailsList().front();
    EXPECT_EQ(text->text().left(12), "Fixes a cras");
    EXPECT_EQ(alert->detailsList().back().second->text(), "Quieter fans.");
    ASSERT_GT(text->height(), bullet->height()) << "the long item wraps";
    // Every line of the item, the wrapped ones too, starts right of the bullet.
    const int textLeft = text->mapTo(alert, QPoint(0, 0)).x();
    EXPECT_GE(textLeft, bullet->mapTo(alert, QPoint(bullet->width(), 0)).x());
    alert->close();
}

TEST(UpdateWindows, TheUsersChoiceComesBack) {
    application();
    UpdateWindows windows("1.0");
    update::AppcastItem item{.releaseNotes = "<script>alert(1)</script>", .version = "210", .displayVersion = "2.1"};
    // The button pressed (none: the alert closed with Escape), the answer.
    const std::vector<std::pair<const char*, Choice>> cases{{UpdateWindows::installLabel, Choice::install},
                                                            {UpdateWindows::laterLabel, Choice::later},
                                                            {UpdateWindows::skipLabel, Choice::skip},
                                                            {nullptr, Choice::later}};
    for (const auto& [label, expected] : cases) {
        std::vector<Choice> choices;
        windows.showUpdateFound(item, [&](Choice c) { choices.push_back(c); });
        QPointer<FanAlert> alert = windows.window();
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->messageText()->text(), "Veltrix 2.1 is available.");
        EXPECT_EQ(alert->informativeText()->text(), "You have 1.0.");
        ASSERT_TRUE(alert->detailsText());
        EXPECT_EQ(alert->detailsText()->text(), "<script>alert(1)</script>");  // shown as it is, never as markup
        EXPECT_EQ(alert->buttons().front()->text(), UpdateWindows::installLabel);
        if (label) {
            ASSERT_TRUE(button(alert, label));
            button(alert, label)->click();
        } else {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(alert, &escape);
        }
        if (alert) alert->close();  // a later close tells nothing more
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(choices, std::vector<Choice>{expected});
        EXPECT_FALSE(alert) << "the answered alert goes away";
    }
}

TEST(UpdateWindows, InstalledErrorAndUpToDate) {
    application();
    UpdateWindows windows("1.0");
    std::vector<bool> relaunch;
    windows.showInstalled(update::AppcastItem{.version = "210", .displayVersion = "2.1"},
                          [&](bool r) { relaunch.push_back(r); });
    EXPECT_EQ(windows.window()->messageText()->text(), "Veltrix 2.1 is installed.");
    button(windows.window(), UpdateWindows::relaunchLabel)->click();
    EXPECT_EQ(relaunch, std::vector<bool>{true});

    // A window still open when the next comes is replaced and tells nothing.
    windows.showInstalled(update::AppcastItem{.version = "211", .displayVersion = "2.1.1"},
                          [&](bool r) { relaunch.push_back(r); });
    windows.showError("The update’s signature does not match; it was not installed.");
    EXPECT_EQ(windows.window()->informativeText()->text(), "The update’s signature does not match; it was not installed.");
    EXPECT_EQ(relaunch, std::vector<bool>{true});
    windows.showUpToDate("1.0");
    EXPECT_EQ(windows.window()->messageText()->text(), "You’re up to date.");
    EXPECT_EQ(windows.window()->informativeText()->text(), "Veltrix 1.0 is the newest version available.");
    ASSERT_EQ(windows.window()->buttons().size(), 1u);
    EXPECT_EQ(windows.window()->buttons().front()->text(), UpdateWindows::okLabel);
}

// Where the answers do not fit side by side (three long ones at the largest
// text) they stack, each whole within the alert; two short ones at the
// default size share a line.
TEST(UpdateWindows, ButtonsStackWhereTheyCannotFit) {
    application();
    const update::AppcastItem item{.releaseNotes = "Quieter fans.", .version = "210", .displayVersion = "2.1"};
    for (const auto& [size, found, stacks] :
         {std::tuple{TextSize::large, false, false}, std::tuple{TextSize::accessibility3, true, true}}) {
        ViewEnvironment env;
        env.textSize = size;
        ViewEnvironment::setApplication(env);
        UpdateWindows windows("1.0");
        if (found)
            windows.showUpdateFound(item, [](Choice) {});
        else
            windows.showInstalled(item, [](bool) {});
        FanAlert* alert = windows.window();
        QApplication::processEvents();
        EXPECT_EQ(alert->buttonsStacked(), stacks);
        for (auto* b : alert->buttons()) {
            EXPECT_TRUE(alert->rect().contains(b->geometry())) << b->text().toStdString();
            EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        }
    }
    ViewEnvironment::setApplication(ViewEnvironment{});
}
