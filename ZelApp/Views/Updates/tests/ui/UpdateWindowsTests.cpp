#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <optional>

#include "ZelApp/Views/Updates/UpdateWindows.h"

using namespace zel;
using Choice = update::UserInterface::Choice;

namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "update-windows-tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
    return app;
}

QAbstractButton* button(QMessageBox* box, const char* label) {
    for (auto* b : box->buttons())
        if (b->text() == QString::fromUtf8(label)) return b;
    return nullptr;
}

}  // namespace

TEST(UpdateWindows, TheUsersChoiceComesBack) {
    application();
    UpdateWindows windows("1.0");
    update::AppcastItem item{.releaseNotes = "<script>alert(1)</script>", .version = "210", .displayVersion = "2.1"};
    for (const auto& [label, expected] : {std::pair{UpdateWindows::installLabel, Choice::install},
                                          std::pair{UpdateWindows::laterLabel, Choice::later},
                                          std::pair{UpdateWindows::skipLabel, Choice::skip}}) {
        std::optional<Choice> choice;
        windows.showUpdateFound(item, [&](Choice c) { choice = c; });
        QMessageBox* box = windows.window();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Veltrix 2.1 is available.");
        EXPECT_EQ(box->informativeText(), "You have 1.0.");
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->detailedText(), "<script>alert(1)</script>");
        ASSERT_TRUE(button(box, label));
        button(box, label)->click();
        QApplication::processEvents();
        EXPECT_EQ(choice, expected);
    }
}

TEST(UpdateWindows, InstalledErrorAndUpToDate) {
    application();
    UpdateWindows windows("1.0");
    std::optional<bool> relaunch;
    windows.showInstalled(update::AppcastItem{.version = "210", .displayVersion = "2.1"},
                          [&](bool r) { relaunch = r; });
    EXPECT_EQ(windows.window()->text(), "Veltrix 2.1 is installed.");
    button(windows.window(), UpdateWindows::relaunchLabel)->click();
    EXPECT_EQ(relaunch, true);

    windows.showError("The update’s signature does not match; it was not installed.");
    EXPECT_EQ(windows.window()->informativeText(), "The update’s signature does not match; it was not installed.");
    windows.showUpToDate("1.0");
    EXPECT_EQ(windows.window()->text(), "You’re up to date.");
    EXPECT_EQ(windows.window()->informativeText(), "Veltrix 1.0 is the newest version available.");
}
