// The first-run setup's steps in their states, at the sheet's size, and the
// fan access notice in its combinations, in a page's stack.
#include <QPainter>
#include <QVBoxLayout>

#include "FanUI/Views/Gallery.h"
#include "ZelApp/Views/Setup/FanAccessNoticeView.h"
#include "ZelApp/Views/Setup/SetupViews.h"

using namespace zel;

namespace {

using S = HelperInstaller::State;
using NS = NotificationAuthorizationStatus;

// Every builder below shares these names, which go to setupPage and to each step's content so that
// each state shows the same program.
const HostAppName names("/opt/zel/bin/ZelApp", "Veltrix", "Quorvane");

// The builder makes a new SetupView each time it is called. The [=] capture copies the step, the
// content, the error and the flag into the closure, so the builder can outlive the call that made
// it.
Gallery::Builder sheet(int step, std::vector<SetupItem> content, std::optional<std::string> error = std::nullopt,
                       bool onlyWatches = false) {
    return [=] {
        auto* view = new SetupView(nullptr, nullptr);
        view->showPage(setupPage(step, content, error, names, onlyWatches));
        // At least the sheet's height; a step with more shows here whole,
        // where the sheet scrolls it.
        view->setMinimumHeight(setupHeight);
        return view;
    };
}

// The step-0 sheet takes its content from fanStepContent, and its onlyWatches flag from the helper
// state in the same facts, so the two cannot disagree.
Gallery::Builder fanStep(FanStepFacts facts) {
    return sheet(0, fanStepContent(facts, names), std::nullopt, facts.helper.onlyWatches());
}

// The sheet as it hangs over its window: the window dimmed behind it, the
// sheet's edge and shadow.
class SheetFace : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The whole widget rect goes to FanSheet::paintSurface with this widget's environment, so the
    // face draws the dim, edge and shadow itself and only the embedded SetupView paints on top.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        FanSheet::paintSurface(p, rect(), ViewEnvironment::of(this));
    }
};

// The builder draws a mock window 780 wide: a 52-tall toolbar, three sample cards and a stretch. A
// scrim and the sheet's face sit over it, placed by hand rather than by the column layout. The
// window height defaults to 720, and the short-window state passes 560.
Gallery::Builder overWindow(int step, std::vector<SetupItem> content, int windowHeight = 720) {
    return [=] {
        auto* window = new QWidget;
        window->setFixedSize(780, windowHeight);
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(24, 0, 24, 24);
        column->setSpacing(16);
        auto* title = new TextView(QStringLiteral("Overview"), TextStyle::title2);
        title->setStyle(TextStyle::title2, QFont::DemiBold);
        auto* modes = new FanSegmentedControl({QStringLiteral("System"), QStringLiteral("Manual"),
                                               QStringLiteral("Max"), QStringLiteral("Rules")});
        modes->setSelectedIndex(0);
        auto* toolbar = hbox({title, nullptr, modes});
        toolbar->setFixedHeight(52);
        column->addWidget(toolbar);
        for (int i = 0; i < 3; ++i) {
            auto* card = new FanCard;
            card->setMinimumHeight(150);
            card->contentLayout()->addWidget(new TextView(QStringLiteral("CPU Performance Core 1  48°")));
            column->addWidget(card);
        }
        // The stretch holds the cards at the top, so the space left at the bottom comes out of the
        // stretch and not out of the cards.
        column->addStretch(1);
        // The scrim and the face are children of the window but never added to the column, so the
        // layout never moves them and their geometry set below stays as given.
        auto* scrim = new FanSheetScrim(window);
        auto* face = new SheetFace(window);
        auto* inside = new QVBoxLayout(face);
        // The 1-pixel inset leaves the face's painted edge showing around the setup view.
        inside->setContentsMargins(1, 1, 1, 1);
        auto* view = new SetupView(nullptr, nullptr);
        view->showPage(setupPage(step, content, std::nullopt, names));
        inside->addWidget(view);
        // Hanging under the toolbar, as over the dashboard, no taller than
        // the room under it: the step's page scrolls beyond that.
        face->setGeometry((780 - setupWidth) / 2, 52, setupWidth,
                          FanSheet::fittedHeight(setupHeight, windowHeight - 52));
        // This must follow setGeometry, since the scrim is given the face's final rect. Called
        // earlier, it would read the face's default geometry.
        scrim->setSheetRect(face->geometry());
        // Raising keeps the face above the scrim and the window content, whatever order they were
        // stacked in.
        face->raise();
        return window;
    };
}

// The notice above a line of page text, as it joins a page's stack.
Gallery::Builder notice(FanAccessFacts facts) {
    // The builder draws a padded page holding one secondary line of text, then a
    // FanAccessNoticeView given the page's stack and position 0.
    return [=] {
        auto* page = new QWidget;
        auto* stack = new QVBoxLayout(page);
        stack->setContentsMargins(20, 20, 20, 20);
        stack->setSpacing(16);
        auto* below = new TextView(QStringLiteral("The system is in control of the fans."), TextStyle::callout);
        below->setColor(zel::foregroundRole(FanDesign::ForegroundLevel::secondary));
        stack->addWidget(below);
        // The view is never added with addWidget. It is handed the stack and index 0, so it lands
        // ahead of the text added at 97, which is why the text goes in first.
        auto* view = new FanAccessNoticeView(stack, 0, nullptr, {});
        view->setFacts(facts);
        return page;
    };
}

}  // namespace

// The last argument to add is 780 for the mock window, 550 for a sheet alone, and 700 or 360 for a
// notice.
void registerSetupGalleryStates(Gallery& gallery) {
    gallery.add("setup/sheet-over-dashboard", overWindow(0, fanStepContent({true, S::notRegistered(), false}, names)),
                780);
    // A window shorter than the sheet: the sheet ends at the window's edge.
    gallery.add("setup/sheet-over-short-window",
                overWindow(0, fanStepContent({true, S::requiresApproval(), false}, names), 560), 780);
    // The facts are positional. The first value is false only in the no-fans states, and the third
    // is true in the checking and updating states.
    gallery.add("setup/fan-not-registered", fanStep({true, S::notRegistered(), false}), 550);
    // Another account is at the Mac: no setup it would be refused.
    gallery.add("setup/fan-another-account", fanStep({true, S::notRegistered(false), false}), 550);
    // Ready, update-available and ready-for-another-account differ only in the arguments passed to
    // running.
    gallery.add("setup/fan-ready-for-another-account", fanStep({true, S::running(4, false), false}), 550);
    gallery.add("setup/fan-checking", fanStep({true, S::notRegistered(), true}), 550);
    gallery.add("setup/fan-failed", fanStep({true, S::failed("The fan helper is registered but did not respond."), false}),
                550);
    gallery.add("setup/fan-requires-approval", fanStep({true, S::requiresApproval(), false}), 550);
    gallery.add("setup/fan-requires-approval-checking", fanStep({true, S::requiresApproval(), true}), 550);
    gallery.add("setup/fan-update-available", fanStep({true, S::running(3), false}), 550);
    gallery.add("setup/fan-updating", fanStep({true, S::running(3), true}), 550);
    gallery.add("setup/fan-ready", fanStep({true, S::running(4), false}), 550);
    gallery.add("setup/fan-no-fans", fanStep({false, S::notRegistered(), false}), 550);
    // This state differs from fan-no-fans at 124 only by the fourth value, false.
    gallery.add("setup/fan-machine-not-answering", fanStep({false, S::notRegistered(), false, false}), 550);
    // The second value is true only in the requesting state, and the third is false only in the
    // two denied states.
    gallery.add("setup/notifications-ask", sheet(1, notificationStepContent(NS::notDetermined, false, true, names)), 550);
    gallery.add("setup/notifications-requesting",
                sheet(1, notificationStepContent(NS::notDetermined, true, true, names)), 550);
    gallery.add("setup/notifications-allowed", sheet(1, notificationStepContent(NS::authorized, false, true, names)),
                550);
    gallery.add("setup/notifications-off", sheet(1, notificationStepContent(NS::denied, false, false, names)), 550);
    // The third argument to sheet is the optional error, which is otherwise left empty.
    gallery.add("setup/notifications-off-no-settings-program",
                sheet(1, notificationStepContent(NS::denied, false, false, names),
                      SetupText::notificationSettingsMissing(names)),
                550);
    gallery.add("setup/notifications-failed",
                sheet(1, notificationStepContent(NS::notDetermined, false, true, names),
                      "The notification service did not answer."),
                550);
    gallery.add("setup/login-optional", sheet(2, loginStepContent(LoginItemStatus::notRegistered, names)), 550);
    gallery.add("setup/login-on", sheet(2, loginStepContent(LoginItemStatus::enabled, names)), 550);
    gallery.add("setup/login-requires-approval", sheet(2, loginStepContent(LoginItemStatus::requiresApproval, names)),
                550);
    gallery.add("setup/login-failed",
                sheet(2, loginStepContent(LoginItemStatus::notRegistered, names), std::string(SetupText::loginItemFailed)),
                550);

    gallery.add("fan-access-notice/monitoring-only", notice({false, false, false, true}), 700);
    gallery.add("fan-access-notice/monitoring-only-another-account", notice({false, false, false, true, true}), 700);
    gallery.add("fan-access-notice/monitoring-only-ready-for-another-account",
                notice({.helperRunning = true, .hasFans = true, .helperForAnotherAccount = true}), 700);
    gallery.add("fan-access-notice/all-three", notice({true, true, false, true}), 700);
    gallery.add("fan-access-notice/labels-no-fans", notice({true, true, false, false}), 700);
    gallery.add("fan-access-notice/fan-limits-running", notice({false, true, true, true}), 700);
    gallery.add("fan-access-notice/nothing", notice({false, false, true, true}), 700);
    // These are the same facts as monitoring-only at 148, drawn 360 wide to show how the notice
    // wraps.
    gallery.add("fan-access-notice/monitoring-only-narrow", notice({false, false, false, true}), 360);
}
