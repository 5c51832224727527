// The configuration pages offscreen over a real store and control adapter:
// the Rules page's draft through its buttons and its absences, the profiles
// page's confirmed activation and its editor sheet, and the profile menu
// above the pages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "FanUI/Views/Gallery.h"
#include "ZelApp/Core/Control/tests/support/ControlTestEnvironment.h"
#include "ZelApp/Views/Controls/ProfileMenu.h"
#include "ZelApp/Views/Dashboard/ConfigurationPages.h"
#include "ZelApp/Views/Dashboard/DashboardViews.h"
#include "ZelApp/Views/Dashboard/DashboardWindow.h"
#include "FanUI/tests/support/OffscreenApplication.h"

void registerConfigurationGalleryStates(zel::Gallery&);

using namespace zel;
using namespace zel::testing;
using Kind = ControlMutation::Kind;

namespace {

struct Pages : ControlTest {
    std::unique_ptr<ConfigurationHost> host;

    void SetUp() override {
        app();
        ControlTest::SetUp();
        ready();
        host = makeStoreConfigurationHost(*store);
    }
    void TearDown() override { host.reset(); }

    template <class W>
    std::unique_ptr<W> shown(std::unique_ptr<W> widget) {
        widget->resize(900, 700);
        widget->show();
        QApplication::processEvents();
        return widget;
    }
    void click(QAbstractButton* button) {
        ASSERT_TRUE(button->isVisible());
        ASSERT_TRUE(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QApplication::processEvents();
    }
    void changeElsewhere(int n) { adapter().applyLocalConfiguration({.kind = Kind::saveCurve, .curve = curve(n)}); }
};

}  // namespace

TEST_F(Pages, RulesPageAppliesItsDraftAndKeepsItWhileAway) {
    auto page = shown(std::make_unique<RulesPage>(*host));
    ASSERT_TRUE(page->form());
    EXPECT_EQ(page->footerText()->text(), "No unapplied changes");
    EXPECT_FALSE(page->applyButtons()[0]->isEnabled());
    EXPECT_FALSE(page->updateButton()->isVisible());
    EXPECT_EQ(page->nameField()->text(), "New Profile");

    // An edit in the form (the ramp time) makes the draft differ.
    auto* ramp = page->form()->rampSlider();
    ramp->setValue(ramp->value() + 5);
    page->refresh();
    EXPECT_EQ(page->footerText()->text(), "Unapplied changes");
    click(page->applyButtons()[1]);
    EXPECT_EQ(FanProfile::rampTimeIn(adapter().readSettings()), page->model().draft()->rampTime);
    EXPECT_EQ(page->footerText()->text(), "No unapplied changes");

    // Edited, then changed elsewhere: kept and refused.
    ramp->setValue(ramp->value() + 5);
    const auto edited = page->model().draft();
    changeElsewhere(1);
    page->refresh();
    EXPECT_TRUE(page->staleLabel()->isVisible());
    EXPECT_EQ(page->model().draft(), edited);
    EXPECT_FALSE(page->applyButtons()[0]->isEnabled());
    EXPECT_FALSE(page->saveButton()->isEnabled());

    // Away and back: the same draft, still stale; no error carried over.
    page->hide();
    EXPECT_EQ(store->coolingDraft(), edited);
    auto again = shown(std::make_unique<RulesPage>(*host));
    EXPECT_EQ(again->model().draft(), edited);
    EXPECT_TRUE(again->staleLabel()->isVisible());
    alerts.answers = {0};
    click(again->reloadButton());
    EXPECT_EQ(alerts.shown.back().message, "Discard unapplied changes?");
    EXPECT_FALSE(again->staleLabel()->isVisible());
    EXPECT_EQ(again->model().draft()->curves.size(), 1u);
}

// A change the adapter refuses: its message shows above the form, and the
// draft, its footing and the name field stay as they were for another try.
TEST_F(Pages, RulesPageShowsARefusalAndKeepsTheDraft) {
    adapter().applyLocalConfiguration({.kind = Kind::setMode, .mode = ControlMode::rules});
    for (int n = 1; n <= 16; ++n)
        adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(n, ControlMode::rules)});
    auto page = shown(std::make_unique<RulesPage>(*host));
    ASSERT_TRUE(page->form());
    EXPECT_FALSE(page->errorText()->isVisible());
    auto* ramp = page->form()->rampSlider();
    ramp->setValue(ramp->value() + 5);
    page->nameField()->setText(QStringLiteral("Seventeenth"));
    page->refresh();
    const auto edited = page->model().draft();
    const auto baseline = page->model().baseline();
    const auto settings = adapter().readSettings();
    // In Rules mode the cooling setup drives the fans, which needs the helper.
    model().helperState = HelperInstaller::State::notRegistered();

    const struct {
        QAbstractButton* button;
        const char* message;
    } refusals[] = {
        {page->applyButtons()[0], "helper required"},
        {page->saveButton(), "profile limit"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.message);
        click(refusal.button);
        EXPECT_TRUE(page->errorText()->isVisible());
        EXPECT_EQ(page->errorText()->text().toStdString(), refusal.message);
        EXPECT_EQ(page->model().draft(), edited);
        EXPECT_EQ(page->model().baseline(), baseline);
        EXPECT_FALSE(page->staleLabel()->isVisible());
        EXPECT_EQ(page->footerText()->text(), "Unapplied changes");
        EXPECT_EQ(page->nameField()->text(), "Seventeenth");
        EXPECT_EQ(adapter().readSettings(), settings);
    }

    // The next action that goes through clears the message.
    model().helperState = HelperInstaller::State::running(4);
    click(page->applyButtons()[1]);
    EXPECT_FALSE(page->errorText()->isVisible());
    EXPECT_EQ(page->footerText()->text(), "No unapplied changes");
}

TEST_F(Pages, ProfilesPageConfirmsAndEditsInItsSheet) {
    // Empty: "New Profile" stands centred under the empty state, not at the
    // leading edge away from it.
    auto empty = shown(std::make_unique<FanConfigurationsPage>(*host, true));
    ASSERT_TRUE(empty->emptyView()->isVisible());
    const auto centre = [&](QWidget* w) { return w->mapTo(empty.get(), w->rect().center()).x(); };
    EXPECT_NEAR(centre(empty->newButton()), centre(empty->emptyView()), 2);
    empty.reset();

    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1, ControlMode::rules)});
    auto page = shown(std::make_unique<FanConfigurationsPage>(*host, true));
    ASSERT_EQ(page->rows().size(), 1u);
    EXPECT_LT(page->newButton()->x(), page->width() / 4) << "after rows, at their leading edge";
    EXPECT_EQ(page->rows()[0].main->text(), "Activate");

    alerts.answers = {0};
    alerts.whileOpen = [&] { changeElsewhere(2); };
    click(page->rows()[0].main);
    EXPECT_TRUE(page->errorText()->isVisible());
    EXPECT_EQ(page->errorText()->text(), "Settings changed. Review the profile again.");
    EXPECT_FALSE(adapter().readSettings().currentProfileID());

    alerts.answers = {0};
    click(page->rows()[0].main);
    EXPECT_FALSE(page->errorText()->isVisible());
    EXPECT_EQ(page->rows()[0].main->text(), "Active");
    EXPECT_FALSE(page->rows()[0].main->isEnabled());
    ASSERT_TRUE(page->rows()[0].status);
    EXPECT_EQ(page->rows()[0].status->text(), "Active");

    // "New Profile" opens the sheet on an unsaved draft; Save stores it and closes.
    click(page->newButton());
    ASSERT_TRUE(page->editor());
    EXPECT_EQ(page->editor()->titleText()->text(), "Edit Profile");
    EXPECT_EQ(adapter().readSettings().profiles.size(), 1u);
    click(page->editor()->saveButton());
    EXPECT_FALSE(page->editor());
    const auto settings = adapter().readSettings();
    ASSERT_EQ(settings.profiles.size(), 2u);
    EXPECT_EQ(settings.profiles[1].name, "Profile 2");
    EXPECT_EQ(page->rows().size(), 2u);

    // A change elsewhere while the sheet is open disables Save.
    click(page->rows()[1].edit);
    ASSERT_TRUE(page->editor());
    EXPECT_TRUE(page->editor()->saveButton()->isEnabled());
    changeElsewhere(3);
    page->refresh();
    EXPECT_TRUE(page->editor()->staleText()->isVisible());
    EXPECT_FALSE(page->editor()->saveButton()->isEnabled());
    click(page->editor()->cancelButton());
    EXPECT_FALSE(page->editor());
}

TEST_F(Pages, TheDashboardCarriesThePagesAndTheProfileMenu) {
    std::unique_ptr<QWidget> content(makeDashboardContent(*store));
    auto* view = qobject_cast<DashboardView*>(content.get());
    ASSERT_TRUE(view);
    EXPECT_TRUE(qobject_cast<RulesPage*>(view->pageWidget(DashboardPage::rules)));
    EXPECT_TRUE(qobject_cast<FanConfigurationsPage*>(view->pageWidget(DashboardPage::curves)));
    auto* picker = view->findChild<MacProfilePicker*>();
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->picker()->toolTip(), "Choose a saved profile or turn it off and restore System control.");
    EXPECT_EQ(picker->picker()->labelText()->text(), "Profiles · Off");

    adapter().applyLocalConfiguration({.kind = Kind::saveProfile, .profile = profile(1, ControlMode::automatic)});
    adapter().applyLocalConfiguration({.kind = Kind::activateProfile, .profileID = uuid(1)});
    refreshDashboardContent(content.get(), *store);
    EXPECT_TRUE(picker->picker()->indicator()->isVisibleTo(picker));
    EXPECT_EQ(picker->picker()->indicator()->nameText()->text(), "Profile 1");
}

TEST(ConfigurationGallery, EveryStateRenders) {
    app();
    Gallery gallery;
    registerConfigurationGalleryStates(gallery);
    ASSERT_FALSE(gallery.states().empty());
    const QString folder = QDir::temp().filePath(QStringLiteral("configuration-gallery-test"));
    QStringList failures;
    const int written = gallery.render(folder, {Gallery::standardVariants().front()}, {}, &failures);
    EXPECT_EQ(written, static_cast<int>(gallery.states().size()));
    EXPECT_TRUE(failures.isEmpty());
    QDir(folder).removeRecursively();
}
