// The application's accessible tree with the accessibility bridge live (a
// real accessibility bus, as a screen reader has it): every widget's
// interface goes with its widget, and what the tree has showing is where
// the screen shows it.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "FanUI/Views/Alerts.h"
#include "FanUI/Views/Controls.h"
#include "FanUI/Views/Pickers.h"
#include "FanUI/Views/ProfilePicker.h"
#include "ZelApp/Views/Controls/ModeSwitcher.h"
#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"
#include "ZelApp/Shell/SystemIntegration.h"
#include "ZelApp/Shell/tests/support/QtDesktop.h"

using namespace zel;
using namespace zel::testing;
using namespace std::chrono_literals;

namespace {

// Set before the application object is made, so Qt starts its bridge.
const bool alwaysOn = ::setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1) == 0;
const auto* const desktop = ::testing::AddGlobalTestEnvironment(new QtDesktop({.privateSessionBus = true}));

// What the application hands Qt's bridge: every event that gets past the
// application's own handler, with the name of the node it is about.
struct Told {
    QAccessible::Event type;
    QPointer<QObject> object;
    int child;
    QString name;
};
std::vector<Told>& told() {
    static std::vector<Told> events;
    return events;
}
void recordAndTell(QAccessibleEvent* event) {
    const QAccessible::Event type = event->type();
    QString name;
    if (type == QAccessible::Focus || type == QAccessible::NameChanged || type == QAccessible::DescriptionChanged)
        if (QAccessibleInterface* node = event->accessibleInterface()) name = node->text(QAccessible::Name);
    told().push_back({type, event->object(), event->child(), name});
    const QAccessible::UpdateHandler installed = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(installed);
}

struct AccessibleTreeTest : ::testing::Test {
    static inline std::optional<ChildProcess> launcher;

    static void SetUpTestSuite() {
        // Before the application's handler, which hands on what it lets
        // through to the one it found.
        static const bool recording = (QAccessible::installUpdateHandler(recordAndTell), true);
        (void)recording;
        if (std::filesystem::exists("/usr/libexec/at-spi-bus-launcher"))
            launcher.emplace(std::vector<std::string>{"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"},
                             std::map<std::string, std::string>{}, QtDesktop::folder() / "a11y-launcher.log");
    }
    static void TearDownTestSuite() { launcher.reset(); }

    void SetUp() override {
        ASSERT_TRUE(alwaysOn);
        if (!launcher) GTEST_SKIP() << "no accessibility bus launcher";
        installApplicationAccessibility();
        ASSERT_TRUE(processUntil([] { return QAccessible::isActive(); })) << "the bridge never became active";
    }
};

// A window of rows in a scroll area shorter than they are, as the panel
// has its sensors; the rows are made again on `rebuild`, as the panel's are
// at each sample.
struct ScrolledRows {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QScrollArea* area = new QScrollArea(window.get());
    QWidget* content = new QWidget;
    QVBoxLayout* rows = new QVBoxLayout(content);

    explicit ScrolledRows(int count) {
        auto* layout = new QVBoxLayout(window.get());
        layout->addWidget(new QLabel(QStringLiteral("Sensors")));
        layout->addWidget(area);
        area->setWidgetResizable(true);
        area->setWidget(content);
        area->setFixedHeight(160);
        rebuild(count);
        window->resize(300, 240);
    }
    void rebuild(int count) {
        while (QLayoutItem* item = rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (int i = 0; i < count; ++i) {
            const QString n = QString::number(i);
            switch (i % 4) {
            case 0: rows->addWidget(new QLabel(QStringLiteral("Sensor ") + n)); break;
            case 1: rows->addWidget(new QPushButton(QStringLiteral("Fan ") + n)); break;
            case 2: rows->addWidget(new QLineEdit(QStringLiteral("Field ") + n)); break;
            default: {
                auto* box = new FanPopUpButton;
                box->addItem(QStringLiteral("Choice ") + n);
                box->setAccessibleName(QStringLiteral("Pick ") + n);
                rows->addWidget(box);
            }
            }
            rows->itemAt(i)->widget()->setFixedHeight(30);
        }
    }
};

// Every node under `node`, depth first.
void walk(QAccessibleInterface* node, const std::function<void(QAccessibleInterface*)>& visit) {
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface* child = node->child(i)) {
            visit(child);
            walk(child, visit);
        }
}

// Everything a screen reader reads of one node.
void readAll(QAccessibleInterface* node) {
    (void)node->text(QAccessible::Name);
    (void)node->state();
    const QRect r = node->rect();
    (void)node->childAt(r.center().x(), r.center().y());
    (void)node->relations();
    (void)node->parent();
    if (QAccessibleActionInterface* action = node->actionInterface()) (void)action->actionNames();
    if (QAccessibleTextInterface* text = node->textInterface()) {
        (void)text->characterRect(0);
        (void)text->offsetAtPoint(r.center());
        (void)text->text(0, text->characterCount());
    }
}

// The id the cache hands out next (a probe's, which goes with the probe).
QAccessible::Id nextId() {
    QWidget probe;
    return QAccessible::uniqueId(QAccessible::queryAccessibleInterface(&probe));
}

// The interfaces registered under the ids handed out from `first` up to now.
std::vector<QAccessibleInterface*> registeredSince(QAccessible::Id first) {
    const QAccessible::Id last = nextId();
    std::vector<QAccessibleInterface*> found;
    for (QAccessible::Id id = first; id < last; ++id)
        if (QAccessibleInterface* iface = QAccessible::accessibleInterface(id)) found.push_back(iface);
    return found;
}

// Ids handed out from `first` up to now whose interface is still alive.
std::vector<std::string> alive(QAccessible::Id first) {
    std::vector<std::string> found;
    for (QAccessibleInterface* left : registeredSince(first))
        found.push_back(left->object() ? left->object()->metaObject()->className() : "(no object)");
    return found;
}

// Windows of many kinds of widget are made, read through, made again row
// by row and destroyed, with the bridge hearing of every change: nothing
// is read after it is gone (the sanitizers watch), each widget has the one
// interface it is reached by, and once the widgets are gone nothing of them
// is left in the cache.
TEST_F(AccessibleTreeTest, EveryInterfaceGoesWithItsWidget) {
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    const QAccessible::Id first = nextId();
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto rows = std::make_unique<ScrolledRows>(12);
        rows->window->show();
        ASSERT_TRUE(processUntil([&] { return rows->window->windowHandle() && rows->window->windowHandle()->isExposed(); }));
        for (int rebuild = 0; rebuild < 4; ++rebuild) {
            int reached = 0;
            walk(application, [&](QAccessibleInterface* node) {
                readAll(node);
                if (auto* widget = qobject_cast<QWidget*>(node->object())) {
                    ++reached;
                    EXPECT_EQ(QAccessible::queryAccessibleInterface(widget), node) << widget->metaObject()->className();
                    QAccessibleInterface* parent = node->parent();
                    ASSERT_NE(parent, nullptr);
                    EXPECT_EQ(parent->child(parent->indexOfChild(node)), node) << widget->metaObject()->className();
                }
            });
            EXPECT_GT(reached, 12);
            rows->rebuild(12 - rebuild);
            processUntil([] { return false; }, 30ms);
        }
        // Destroyed at once, or later from the loop as a closed window is.
        QWidget* window = round % 2 ? nullptr : rows->window.release();
        rows.reset();
        if (window) window->deleteLater();
        processUntil([] { return false; }, 30ms);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    processUntil([] { return false; }, 100ms);
    EXPECT_EQ(alive(first), std::vector<std::string>{});
}

// Each widget is reached by one interface, under one id, however it is
// reached (asked for, walked to, as a parent, as the focus) and however
// often: Qt's own interface inside it is registered once, never handed out,
// and not made again; a widget that lives on through its window's changes
// keeps its id.
TEST_F(AccessibleTreeTest, EachWidgetIsReachedByOneInterfaceUnderOneId) {
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_NE(application, nullptr);
    const QAccessible::Id first = nextId();
    ScrolledRows rows(12);
    rows.window->show();
    ASSERT_TRUE(processUntil([&] { return rows.window->windowHandle() && rows.window->windowHandle()->isExposed(); }));
    rows.rows->itemAt(2)->widget()->setFocus();
    const QAccessible::Id windowId = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(rows.window.get()));

    for (int rebuild = 0; rebuild < 3; ++rebuild) {
        SCOPED_TRACE("rebuild " + std::to_string(rebuild));
        std::map<const QObject*, std::set<QAccessibleInterface*>> handedOut;
        const auto note = [&](QAccessibleInterface* node) {
            if (node && node->object()) handedOut[node->object()].insert(node);
        };
        walk(application, [&](QAccessibleInterface* node) {
            note(node);
            note(node->parent());
            note(node->focusChild());
            if (auto* widget = qobject_cast<QWidget*>(node->object())) note(QAccessible::queryAccessibleInterface(widget));
        });
        std::map<const QObject*, std::vector<QAccessibleInterface*>> registered;
        for (QAccessibleInterface* iface : registeredSince(first))
            if (iface->object()) registered[iface->object()].push_back(iface);

        int widgets = 0;
        for (const auto& [object, nodes] : handedOut) {
            if (!object->isWidgetType()) continue;
            const std::string what = object->metaObject()->className();
            ++widgets;
            ASSERT_EQ(nodes.size(), 1u) << what << " is reached by more than one interface";
            QAccessibleInterface* node = *nodes.begin();
            const QAccessible::Id id = QAccessible::uniqueId(node);
            EXPECT_EQ(QAccessible::accessibleInterface(id), node) << what;
            EXPECT_EQ(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(const_cast<QObject*>(object))), id)
                << what;
            // At most Qt's own besides: made once, however often the widget
            // was asked for.
            const auto it = registered.find(object);
            if (it != registered.end()) { EXPECT_LE(it->second.size(), 2u) << what; }
        }
        EXPECT_GT(widgets, 12);
        EXPECT_EQ(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(rows.window.get())), windowId);
        rows.rebuild(12 - rebuild);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Rows scrolled out of the viewport are not showing; a row the viewport
// cuts is placed where it shows; a row in full sight where it is. A point
// in a row finds that row.
TEST_F(AccessibleTreeTest, ScrolledOutPartsAreNotShowingAndCutPartsAreWhereTheyShow) {
    ScrolledRows rows(16);
    rows.window->show();
    ASSERT_TRUE(processUntil([&] { return rows.window->windowHandle() && rows.window->windowHandle()->isExposed(); }));
    rows.area->verticalScrollBar()->setValue(rows.area->verticalScrollBar()->maximum() / 2);
    processUntil([] { return false; }, 100ms);
    const QWidget* viewport = rows.area->viewport();
    const QRect sight(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
    std::set<std::string> kinds;
    QAccessibleInterface* content = QAccessible::queryAccessibleInterface(rows.content);
    for (int i = 0; i < rows.rows->count(); ++i) {
        QWidget* row = rows.rows->itemAt(i)->widget();
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(row);
        ASSERT_NE(node, nullptr);
        const QRect whole(row->mapToGlobal(QPoint(0, 0)), row->size());
        const std::string what = row->metaObject()->className() + std::string(" ") + std::to_string(i);
        if (!sight.intersects(whole)) {
            kinds.insert("out");
            EXPECT_TRUE(node->state().offscreen) << what;
        } else {
            EXPECT_FALSE(node->state().offscreen) << what;
            EXPECT_EQ(node->rect(), whole & sight) << what;
            kinds.insert(sight.contains(whole) ? "whole" : "cut");
            EXPECT_EQ(content->childAt(node->rect().center().x(), node->rect().center().y()), node) << what;
        }
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"out", "whole", "cut"}));
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(rows.window.get());
    EXPECT_EQ(window->rect(), QRect(rows.window->mapToGlobal(QPoint(0, 0)), rows.window->size()));
    EXPECT_FALSE(window->state().offscreen);
}


// Each control is heard as its kind, by its name, with its value or its
// state: the modes as radio buttons of one group with the current one
// checked, a segment as a radio button, the pop-ups as combo boxes with
// their value, the profile chip as a menu button, a text as a label.
TEST_F(AccessibleTreeTest, EachControlIsHeardAsItsKind) {
    NoCoolingControls controls;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* modes = new ModeSwitcher(controls);
    modes->setSelected(ControlMode::manual);
    auto* segments = new FanSegmentedControl({QStringLiteral("Both"), QStringLiteral("Battery")});
    segments->setSelectedIndex(0);
    auto* popUp = new FanPopUpButton;
    popUp->setAccessibleName(QStringLiteral("Sensor"));
    popUp->setItems({QStringLiteral("CPU"), QStringLiteral("GPU")}, {1, 2}, 1);
    auto* menuPicker = new ConfigurationMenuPicker(QStringLiteral("Fan"));
    menuPicker->setOptions({QStringLiteral("Left Side"), QStringLiteral("Right Side")});
    menuPicker->setSelectedIndex(1);
    auto* chip = new FanProfilePicker(ControlSettings{}, true, true, {});
    auto* text = new TextView(QStringLiteral("Target"));
    // The window's notice of paused readings is told as a notification,
    // once, in one piece; a page's own line reads as text.
    auto* paused = new ReadingsPausedNotice(TextStyle::caption, false, true);
    auto* pausedLine = new ReadingsPausedNotice(TextStyle::body, true, false);
    for (QWidget* w : std::initializer_list<QWidget*>{modes, segments, popUp, menuPicker, chip, text, paused, pausedLine})
        column->addWidget(w);
    window.show();
    ASSERT_TRUE(processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

    const struct {
        QWidget* control;
        QAccessible::Role role;
        QString name, value;
        std::optional<bool> checked;
    } cases[] = {
        {modes, QAccessible::Grouping, QStringLiteral("Fan mode"), {}, {}},
        {modes->button(ControlMode::automatic), QAccessible::RadioButton, QStringLiteral("System"), {}, false},
        {modes->button(ControlMode::manual), QAccessible::RadioButton, QStringLiteral("Manual"), {}, true},
        {segments->segment(0), QAccessible::RadioButton, QStringLiteral("Both"), {}, true},
        {segments->segment(1), QAccessible::RadioButton, QStringLiteral("Battery"), {}, false},
        {popUp, QAccessible::ComboBox, QStringLiteral("Sensor"), QStringLiteral("GPU"), {}},
        {menuPicker, QAccessible::ComboBox, QStringLiteral("Fan"), QStringLiteral("Right Side"), {}},
        {chip, QAccessible::ButtonMenu, chip->accessibleName(), {}, {}},
        {text, QAccessible::StaticText, QStringLiteral("Target"), {}, {}},
        {paused, QAccessible::Notification,
         QString::fromUtf8("Readings paused — your Mac is not answering. Readings resume by themselves when your Mac "
                           "answers."),
         {}, {}},
        {pausedLine, QAccessible::StaticText, QString::fromUtf8("Readings paused — your Mac is not answering."), {}, {}},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(node, nullptr);
        const std::string what = c.name.toStdString();
        EXPECT_EQ(node->role(), c.role) << what;
        EXPECT_EQ(node->text(QAccessible::Name), c.name) << what;
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty()) << what;
        if (!c.value.isEmpty()) { EXPECT_EQ(node->text(QAccessible::Value), c.value) << what; }
        if (c.checked) { EXPECT_EQ(node->state().checked, *c.checked) << what; }
        if (c.role == QAccessible::ComboBox || c.role == QAccessible::ButtonMenu) {
            EXPECT_TRUE(node->state().hasPopup || node->state().expandable) << what;
            ASSERT_NE(node->actionInterface(), nullptr) << what;
        }
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(paused)->childCount(), 0) << "its lines are not read again";
    // A closed pop-up's list is no part of the tree; an open one's is.
    QAccessibleInterface* popUpNode = QAccessible::queryAccessibleInterface(popUp);
    EXPECT_EQ(popUpNode->childCount(), 0);
    popUp->showPopup();
    ASSERT_TRUE(processUntil([&] { return popUp->isOpen(); }));
    EXPECT_EQ(popUpNode->childCount(), 1);
    popUp->hidePopup();
}

// One node as a screen reader reads it from the accessibility registry.
struct ReadNode {
    int depth, role;
    std::string roleName, name, description;
};

// Every node of the application's windows as the registry hands them to a
// screen reader, read by a reader of its own while this loop answers it.
std::vector<ReadNode> readFromTheRegistry() {
    ChildProcess reader({"/usr/bin/python3", ZEL_ACCESSIBLE_NODES, QCoreApplication::applicationName().toStdString()},
                        {}, QtDesktop::folder() / "accessible-nodes.log");
    std::vector<ReadNode> nodes;
    bool ended = false;
    processUntil([&] {
        while (auto line = reader.readLine(1ms)) {
            if (*line == "END") return ended = true;
            std::istringstream fields(*line);
            ReadNode node;
            std::string depth, role;
            std::getline(fields, depth, '\t');
            std::getline(fields, role, '\t');
            std::getline(fields, node.roleName, '\t');
            std::getline(fields, node.name, '\t');
            std::getline(fields, node.description, '\t');
            node.depth = std::stoi(depth);
            node.role = std::stoi(role);
            nodes.push_back(node);
        }
        return false;
    }, 40s);
    if (!ended) {
        std::ifstream log(QtDesktop::folder() / "accessible-nodes.log");
        ADD_FAILURE() << "the reader never finished: " << std::string(std::istreambuf_iterator<char>(log), {});
    }
    return nodes;
}

const ReadNode* named(const std::vector<ReadNode>& nodes, const std::string& name) {
    for (const ReadNode& node : nodes)
        if (node.name == name) return &node;
    return nullptr;
}

// What a screen reader reads of a settings window, a page that scrolls by
// keys and a question over it, from the registry: the windows as frames
// (not fillers, which a reader passes over), the question as an alert with
// its message, the page as a panel, and each pop-up (a field's and a menu
// picker) as a combo box named by its label with its chosen title heard
// beside it, also once it changed.
TEST_F(AccessibleTreeTest, AScreenReaderReadsEachWindowPageQuestionAndChoiceAsItsKind) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("Settings"));
    auto* column = new QVBoxLayout(&window);
    auto* unit = new FanPopUpButton;
    unit->setAccessibleName(QStringLiteral("Temperature unit"));
    unit->setItems({QStringLiteral("Celsius"), QStringLiteral("Fahrenheit")}, {0, 1}, 0);
    auto* sensor = new ConfigurationMenuPicker(QStringLiteral("Sensor"));
    sensor->setOptions({QStringLiteral("Highest CPU"), QStringLiteral("GPU")});
    sensor->setSelectedIndex(0);
    auto* page = new QScrollArea;
    page->setFocusPolicy(Qt::StrongFocus);
    page->setAccessibleName(QStringLiteral("Overview"));
    page->setWidget(new QLabel(QStringLiteral("Temperature history")));
    for (QWidget* w : std::initializer_list<QWidget*>{unit, sensor, page}) column->addWidget(w);
    window.show();
    ASSERT_TRUE(processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    const QString message = QStringLiteral("Reset all settings?");
    const QString informative = QStringLiteral("All settings and rules return to their defaults.");
    auto* question = new FanAlert(message, informative, {QStringLiteral("Cancel"), QStringLiteral("Reset")}, &window);
    question->present();
    ASSERT_TRUE(processUntil([&] { return question->windowHandle() && question->windowHandle()->isExposed(); }));

    const std::vector<ReadNode> nodes = readFromTheRegistry();
    // AT-SPI's role numbers.
    constexpr int alert = 2, comboBox = 11, filler = 20, frame = 23, panel = 39;
    const struct {
        std::string name;
        int role;
        std::string description;
    } cases[] = {
        {"Settings", frame, {}},
        {message.toStdString(), alert, informative.toStdString()},
        {"Overview", panel, {}},
        {"Temperature unit", comboBox, "Celsius"},
        {"Sensor", comboBox, "Highest CPU"},
    };
    for (const auto& c : cases) {
        const ReadNode* node = named(nodes, c.name);
        ASSERT_NE(node, nullptr) << c.name;
        EXPECT_EQ(node->role, c.role) << c.name << " is heard as " << node->roleName;
        if (!c.description.empty()) { EXPECT_EQ(node->description, c.description) << c.name; }
    }
    for (const ReadNode& node : nodes)
        if (node.depth == 0) { EXPECT_NE(node.role, filler) << "window " << node.name; }


    question->finish(0);
    unit->showValue(1);
    sensor->setSelectedIndex(1);
    const std::vector<ReadNode> after = readFromTheRegistry();
    ASSERT_NE(named(after, "Temperature unit"), nullptr);
    EXPECT_EQ(named(after, "Temperature unit")->description, "Fahrenheit");
    ASSERT_NE(named(after, "Sensor"), nullptr);
    EXPECT_EQ(named(after, "Sensor")->description, "GPU");
    delete question;
}

// A choice's new title is told as it changes, once per change (a refresh
// that keeps it tells nothing); its list opens named by its label and tells
// the chosen item first, before any key moves to another.
TEST_F(AccessibleTreeTest, AChoiceTellsItsNewTitleOnceAndItsListOpensOnTheChosenItem) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* unit = new FanPopUpButton;
    unit->setAccessibleName(QStringLiteral("Temperature unit"));
    const std::vector<QString> titles{QStringLiteral("Celsius"), QStringLiteral("Fahrenheit")};
    unit->setItems(titles, {0, 1}, 0);
    auto* sensor = new ConfigurationMenuPicker(QStringLiteral("Sensor"));
    sensor->setOptions({QStringLiteral("Highest CPU"), QStringLiteral("GPU")});
    sensor->setSelectedIndex(0);
    column->addWidget(unit);
    column->addWidget(sensor);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    unit->setFocus(Qt::TabFocusReason);

    const auto descriptionsTold = [](QObject* of) {
        return std::count_if(told().begin(), told().end(), [&](const Told& t) {
            return t.type == QAccessible::DescriptionChanged && t.object == of;
        });
    };
    told().clear();
    for (int refresh = 0; refresh < 3; ++refresh) {
        unit->setItems(titles, {0, 1}, 1);
        unit->showValue(1);
        sensor->setSelectedIndex(1);
    }
    EXPECT_EQ(descriptionsTold(unit), 1);
    EXPECT_EQ(descriptionsTold(sensor), 1);
    unit->setCurrentIndex(0);  // as the user's choice from the list sets it
    EXPECT_EQ(descriptionsTold(unit), 2);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(unit)->text(QAccessible::Description), QStringLiteral("Celsius"));

    told().clear();
    unit->showPopup();
    ASSERT_TRUE(processUntil([&] { return unit->isOpen() && unit->view()->hasFocus(); }));
    processUntil([] { return false; }, 50ms);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(unit->view());
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Temperature unit"));
    const Told* lastFocus = nullptr;
    for (const Told& t : told())
        if (t.type == QAccessible::Focus) lastFocus = &t;
    ASSERT_NE(lastFocus, nullptr) << "nothing was told as the list opened";
    EXPECT_EQ(lastFocus->object, unit->view());
    EXPECT_EQ(lastFocus->name, QStringLiteral("Celsius")) << "the chosen item is what the focus is on";
    unit->hidePopup();
}

// A name or a description set again unchanged, as views do at every
// refresh, is not told again; a changed one is, each time it changes.
TEST_F(AccessibleTreeTest, ANameOrDescriptionIsToldOnlyWhenItChanges) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* row = new QLabel(QStringLiteral("Remote access"));
    column->addWidget(row);
    window.show();
    ASSERT_TRUE(processUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    told().clear();
    const QString names[] = {QStringLiteral("Remote access, Off"), QStringLiteral("Remote access, Off"),
                             QStringLiteral("Remote access, On"), QStringLiteral("Remote access, On"),
                             QStringLiteral("Remote access, Off")};
    for (const QString& name : names) {
        row->setAccessibleName(name);
        row->setAccessibleDescription(QStringLiteral("Readiness"));
    }
    std::vector<QString> namesTold;
    int descriptionsTold = 0;
    for (const Told& t : told()) {
        if (t.object != row) continue;
        if (t.type == QAccessible::NameChanged) namesTold.push_back(t.name);
        descriptionsTold += t.type == QAccessible::DescriptionChanged;
    }
    EXPECT_EQ(namesTold, (std::vector<QString>{QStringLiteral("Remote access, Off"), QStringLiteral("Remote access, On"),
                                               QStringLiteral("Remote access, Off")}));
    EXPECT_EQ(descriptionsTold, 1);
}

}  // namespace
