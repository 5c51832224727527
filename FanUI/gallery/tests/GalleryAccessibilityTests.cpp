// Every view state of the gallery, walked as a screen reader meets it: each
// pop-up button is named by its label rather than by the item it shows, and
// every button has a name.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>

#include <memory>

#include "FanUI/Views/Gallery.h"
#include "FanUI/tests/support/OffscreenApplication.h"

void registerAllGalleryStates(zel::Gallery& gallery);

using namespace zel;
using zel::testing::app;

namespace {

std::string described(const QString& state, const QWidget* widget) {
    return state.toStdString() + ": " + widget->metaObject()->className() + " \"" +
           widget->objectName().toStdString() + "\"";
}

}  // namespace

TEST(GalleryAccessibility, PopUpButtonsAreNamedByTheirLabelsAndEveryButtonHasAName) {
    app();
    Gallery gallery;
    registerAllGalleryStates(gallery);
    ASSERT_FALSE(gallery.states().empty());
    ViewEnvironment large;
    large.textSize = TextSize::accessibility1;
    int popUps = 0;
    int buttons = 0;
    for (const auto& state : gallery.states()) {
        for (const ViewEnvironment& environment : {ViewEnvironment(), large}) {
            const std::unique_ptr<QWidget> page(Gallery::frame(state.build(), environment));
            for (QComboBox* box : page->findChildren<QComboBox*>()) {
                ++popUps;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
                ASSERT_NE(accessible, nullptr) << described(state.name, box);
                const QString name = accessible->text(QAccessible::Name);
                EXPECT_FALSE(box->accessibleName().isEmpty()) << described(state.name, box);
                EXPECT_EQ(name.toStdString(), box->accessibleName().toStdString())
                    << described(state.name, box) << " showing \"" << box->currentText().toStdString() << "\"";
            }
            for (QAbstractButton* button : page->findChildren<QAbstractButton*>()) {
                ++buttons;
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
                ASSERT_NE(accessible, nullptr) << described(state.name, button);
                EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty()) << described(state.name, button);
            }
        }
    }
    // The settings window's pop-up buttons are among the states.
    EXPECT_GE(popUps, 7);
    EXPECT_GT(buttons, 0);
}
