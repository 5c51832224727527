/*
 * Builds the alerts settings tab: limit sliders and toggles for alert conditions, delivery
 * options, and an email form whose controls are bound to the settings store. Each bound control
 * pushes a closure into shows_, and refresh() runs them all before working out visibility, sound
 * choices and test-email state from the store and the host. Each listed setting key reruns refresh
 * when it changes. The mail password stays out of the store: it is read and written through the
 * host on the blocking pool by a shared PasswordWork, whose results come back to the main thread
 * only while the tab exists. A test email waits for a pending password save to finish.
 */
#include "ZelApp/Views/Settings/AlertSettings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "FanUI/Views/Kit.h"
#include "Platform/Runtime/BlockingPool.h"
#include "ZelApp/Views/MenuBar/MenuBarReadoutView.h"
#include "ZelApp/Views/Settings/MenuBarIndicatorRow.h"
#include "ZelApp/Views/Settings/Model/SettingsTabsModel.h"
#include "ZelCore/Settings/SettingsKeys.h"

namespace zel {

using namespace settingsTab;

namespace {
// Calls `left` each time the widget it watches loses the focus.
class FocusOutWatch final : public QObject {
public:
    // The parent owns the filter, so it is deleted together with the field it watches.
    FocusOutWatch(QObject* parent, std::function<void()> left) : QObject(parent), left_(std::move(left)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut) left_();
        // The event is never swallowed, so the field still handles its own focus-out after the
        // callback runs.
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> left_;
};
}  // namespace

// --------------------------------------------------------------- AlertSettings

QWidget* AlertSettings::limitRow(const QString& title, const QString& toggleKey, const QString& limitKey,
                                 FormToggle*& toggle, FanSlider*& slider, TextView*& label) {
    // Returns a box holding a toggle above a slider-and-label row, and hands the three widgets
    // back through the reference parameters. Slider moves are written to limitKey, and a show
    // closure keeps the row in step with the store.
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The flag argument is true only for the any-sensor toggle key. The change callback reruns
    // refresh, so the row below enables or dims at once.
    toggle = boundToggle(title, settings_, toggleKey, toggleKey == qs(settingsKey::showSpecificAreaAlerts), shows_,
                         [this] { refresh(); });
    slider = new FanSlider;
    slider->setRange(alertSliderMinimum, alertSliderMaximum);
    // Arrow keys move the limit by 1 and page keys by 5.
    slider->setSingleStep(1);
    slider->setPageStep(5);
    slider->setAccessibleName(title);
    label = new TextView(QString(), TextStyle::body);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTruncates(false);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    rowLayout->addWidget(slider, 1);
    rowLayout->addWidget(label);
    row->setObjectName(QStringLiteral("limitControls"));
    column->addWidget(toggle);
    column->addWidget(row);
    FanSlider* s = slider;
    // Each move stores the value as a 64-bit integer and refreshes, which also rewrites the label
    // from the stored limit.
    connect(slider, &QAbstractSlider::valueChanged, this, [this, limitKey](int value) {
        settings_.setValue(limitKey, QVariant::fromValue<qlonglong>(value));
        refresh();
    });
    shows_.push_back([this, s, limitKey, label, row, toggleKey] {
        const QVariant stored = settings_.value(limitKey);
        // A limit never stored counts as 100.
        const qlonglong limit = stored.isValid() ? stored.toLongLong() : 100;
        // The knob is left alone while it is being dragged, so a refresh does not pull it away
        // from the pointer. The blocker stops setValue from emitting valueChanged, which would
        // write the value back and refresh again.
        if (!s->isSliderDown()) {
            const QSignalBlocker blocker(s);
            // A stored limit outside the slider's range puts the knob at the nearest end, while
            // the label still shows the stored value.
            s->setValue(static_cast<int>(std::clamp<qlonglong>(limit, alertSliderMinimum, alertSliderMaximum)));
        }
        const QVariant unit = settings_.value(key(settingsKey::tempUnit));
        // A stored unit of 1 selects Fahrenheit. Any other value, or none, selects Celsius.
        label->setText(qs(alertLimitLabel(limit, unit.isValid() && unit.toInt() == 1 ? TempUnit::fahrenheit
                                                                                       : TempUnit::celsius)));
        // The label keeps at least the scaled width of 44, or more if its text needs it.
        label->setFixedWidth(std::max(scaledWidth(44, label), label->sizeHint().width()));
        // With the toggle off, the slider row is disabled and the label drops to the tertiary
        // colour.
        const bool on = storedBinding<bool>(settings_, toggleKey, false).get();
        row->setEnabled(on);
        label->setColor(zel::foregroundRole(on ? FanDesign::ForegroundLevel::primary : FanDesign::ForegroundLevel::tertiary));
    });
    return box;
}

// The password's jobs run on the blocking pool (never Qt's global pool,
// which the application object waits for as it goes): they share the host
// and this, and hand their answers to the tab only while it exists. Saves
// run one after another, so the last text typed is the one kept.
struct AlertSettings::PasswordWork {
    // When built through the reference constructor, this host pointer owns nothing.
    explicit PasswordWork(std::shared_ptr<AlertsHost> h) : host(std::move(h)) {}

    // Calls `fn` on the main thread later, unless the tab is gone by then.
    void deliver(std::function<void(AlertSettings&)> fn) {
        std::lock_guard lock(mutex);
        if (!tab) return;
        // deliver checks tab under the same mutex the destructor takes, so no call is queued after
        // destruction starts. The QPointer drops a call that was queued earlier but runs after the
        // tab is gone.
        QPointer<AlertSettings> self(tab);
        QMetaObject::invokeMethod(
            tab, [self, fn = std::move(fn)] {
                if (self) fn(*self);
            },
            Qt::QueuedConnection);
    }
    // Waits until no other save is running, marks one as running, calls the host, then clears the
    // mark and wakes the waiters. Returns whatever the host reported.
    bool save(const std::string& password) {
        {
            std::unique_lock lock(mutex);
            saved.wait(lock, [this] { return !saving; });
            saving = true;
        }
        // The host call runs without the lock, so deliver and the destructor are not held up by a
        // slow store.
        const bool taken = host->setPassword(password);
        {
            std::lock_guard lock(mutex);
            saving = false;
        }
        // Each woken waiter rechecks saving under the lock, so only one host call runs at a time.
        saved.notify_all();
        return taken;
    }

    const std::shared_ptr<AlertsHost> host;
    std::mutex mutex;
    std::condition_variable saved;
    // True while a host setPassword call is in progress.
    bool saving = false;
    AlertSettings* tab = nullptr;  // none once the tab is gone
};

// The aliasing shared_ptr has an empty owner and never deletes the host. The caller must keep the
// host alive as long as pool jobs may still use it.
AlertSettings::AlertSettings(SettingsStore& settings, AlertsHost& host, QWidget* parent)
    : AlertSettings(settings, std::shared_ptr<AlertsHost>(std::shared_ptr<void>(), &host), parent) {}

AlertSettings::AlertSettings(SettingsStore& settings, std::shared_ptr<AlertsHost> host, QWidget* parent)
    : SettingsTabPage(parent),
      settings_(settings),
      host_(*host),
      passwordWork_(std::make_shared<PasswordWork>(std::move(host))) {
    // Registering the tab lets pool jobs hand results back to it. The destructor unregisters it.
    passwordWork_->tab = this;
    auto* when = addSection(QStringLiteral("Alert me when"));
    when->rows()->addWidget(limitRow(QStringLiteral("Any sensor is above"), key(settingsKey::showSpecificAreaAlerts),
                                     key(settingsKey::limitForSpecificArea), anySensor_, anyLimit_, anyLabel_));
    when->rows()->addWidget(limitRow(QStringLiteral("Highest CPU core is above"), key(settingsKey::showHighestCPUAlerts),
                                     key(settingsKey::limitForHighestCPU), cpu_, cpuLimit_, cpuLabel_));
    rules_ = boundToggle(QStringLiteral("A rule starts or stops boosting fans"), settings_,
                         key(settingsKey::showAutoBoostAlerts), false, shows_);
    shutdown_ = boundToggle(QStringLiteral("The last shutdown was abnormal"), settings_,
                            key(settingsKey::showLastShutdownAlerts), true, shows_);
    battery_ = boundToggle(QStringLiteral("Battery health needs attention"), settings_,
                           key(settingsKey::showBatteryHealthAlerts), true, shows_);
    when->rows()->addWidget(rules_);
    when->rows()->addWidget(shutdown_);
    when->rows()->addWidget(battery_);
    when->rows()->addWidget(secondaryText(qs(AlertsTabText::note)));

    auto* deliver = addSection(QStringLiteral("Deliver with"));
    notifications_ = boundToggle(QStringLiteral("Desktop notifications"), settings_,
                                 key(settingsKey::useLocalNotifications), true, shows_, [this] {
                                     host_.requestAuthorizationIfNeeded();
                                     refresh();
                                 });
    permission_ = new TextView(QString(), TextStyle::caption);
    permission_->setColor(orangeRole());
    permission_->setLineLimit(0);
    playSound_ = boundToggle(QStringLiteral("Play sound"), settings_, key(settingsKey::playSoundForNotifications),
                             false, shows_);
    sound_ = new FanPopUpButton;
    sound_->setAccessibleName(QStringLiteral("Sound"));
    // activated fires only on the user's choice, not when refresh resets the items. The choice is
    // stored by name and played as a preview.
    connect(sound_, &QComboBox::activated, this, [this](int i) {
        const QString name = sound_->itemText(i);
        settings_.setValue(key(settingsKey::soundForNotifications), name);
        host_.playSound(name.toStdString());
    });
    email_ = boundToggle(QStringLiteral("Email"), settings_, key(settingsKey::useEmailNotifications), false, shows_,
                         [this] { refresh(); });
    deliver->rows()->addWidget(notifications_);
    deliver->rows()->addWidget(permission_);
    // The switch at the card's trailing edge as in every row; the picker in
    // a titled row of its own under it.
    deliver->rows()->addWidget(playSound_);
    deliver->rows()->addWidget(formTitledRow(QStringLiteral("Sound"), sound_));
    deliver->rows()->addWidget(email_);

    // Mail: the texts are written as they change; the password goes to the
    // secret store when editing ends, and nowhere else.
    auto* mail = addSection(QStringLiteral("Email"));
    emailSection_ = mail;
    // Each field is bound to a string setting with an empty default, and its show closure is added
    // to shows_.
    auto field = [this](const QString& key, const QString& placeholder, const QString& name) {
        auto* edit = new FanTextField;
        edit->setPlaceholderText(placeholder);
        edit->setAccessibleName(name);
        shows_.push_back(bindText(edit, storedBinding<QString>(settings_, key, QString())));
        return edit;
    };
    auto* grid = mail->rows();
    sendTo_ = field(key(settingsKey::emailSendTo), QStringLiteral("you@example.com"), QStringLiteral("Send to"));
    server_ = field(key(settingsKey::emailOutgoingServer), QStringLiteral("smtp.example.com"),
                    QStringLiteral("SMTP server"));
    port_ = field(key(settingsKey::emailSMTPPort), QStringLiteral("587"), QStringLiteral("Port"));
    security_ = new FanPopUpButton;
    security_->setAccessibleName(QStringLiteral("Security"));
    for (const auto& [value, title] : emailSecurityChoices())
        security_->addItem(qs(title), QVariant::fromValue<qlonglong>(value));
    // The store receives the item's integer data, not its title.
    connect(security_, &QComboBox::activated, this, [this](int i) {
        settings_.setValue(key(settingsKey::emailSMTPEncryptionType), security_->itemData(i));
    });
    signIn_ = boundToggle(QStringLiteral("Sign in to the server"), settings_, key(settingsKey::emailUseAuthentication),
                          true, shows_);
    username_ = field(key(settingsKey::emailUsername), QString(), QStringLiteral("Username"));
    password_ = new FanTextField;
    password_->setEchoMode(QLineEdit::Password);
    password_->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhHiddenText);
    password_->setAccessibleName(QStringLiteral("Password"));
    // Starts the asynchronous read. The field stays as it is until passwordLoaded runs.
    loadPassword();
    connect(password_, &QLineEdit::editingFinished, this, [this] { savePassword(); });
    // Built from the view's data and length, because a string_view need not end in a null.
    passwordNote_ = secondaryText(QString::fromUtf8(AlertsTabText::passwordNotSaved.data(),
                                                    static_cast<qsizetype>(AlertsTabText::passwordNotSaved.size())));
    passwordNote_->setAccessibleName(passwordNote_->text());
    passwordNote_->setVisible(false);
    // The callback holds only a weak pointer, so it does not keep PasswordWork alive and does
    // nothing once it is gone. Going through deliver makes the retry run on the main thread, and
    // only while the tab exists.
    storeReturns_ = host_.whenPasswordStoreReturns(
        [work = std::weak_ptr<PasswordWork>(passwordWork_)] {
            if (const auto shared = work.lock())
                shared->deliver([](AlertSettings& tab) { tab.retryUnsavedPassword(); });
        });
    // The field ends its editing only after an edit; leaving it unedited
    // tries an unsaved password again too (queued: leaving after an edit
    // ends the editing first, which saves already).
    password_->installEventFilter(new FocusOutWatch(password_, [this] {
        // The tab is the context object, so a queued call still waiting when the tab is destroyed
        // is not run.
        QMetaObject::invokeMethod(this, [this] { retryUnsavedPassword(); }, Qt::QueuedConnection);
    }));
    // One column of titles, sized by the longest at the current text size.
    auto* form = new QWidget;
    // Titles sit in column 0 and fields span columns 1 to 3; column 1 takes the spare width.
    auto* fields = new QGridLayout(form);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->setHorizontalSpacing(8);
    fields->setVerticalSpacing(8);
    // A title wraps only where the column cannot be as wide as its line
    // (the largest text sizes), so the fields keep their room.
    auto title = [](const QString& text) {
        auto* label = new TextView(text, TextStyle::body);
        label->setLineLimit(0);
        return label;
    };
    fields->addWidget(title(QStringLiteral("Send to")), 0, 0);
    fields->addWidget(sendTo_, 0, 1, 1, 3);
    fields->addWidget(title(QStringLiteral("SMTP server")), 1, 0);
    fields->addWidget(server_, 1, 1, 1, 3);
    // Three digits need no more than a short field; the security picker
    // follows it on the same line, or on the next where both do not fit.
    port_->setBaseWidth(72);
    auto* portRow = new QWidget;
    auto* portLine = new AdaptiveRowLayout(portRow);
    portLine->setSpacing(8);
    portLine->addWidget(port_, AdaptiveRowLayout::Give::fixed, 0);
    portLine->addWidget(title(QStringLiteral("Security")), AdaptiveRowLayout::Give::fixed, 1);
    portLine->addWidget(security_, AdaptiveRowLayout::Give::fixed, 1);
    portLine->addStretch(1);
    fields->addWidget(title(QStringLiteral("Port")), 2, 0);
    fields->addWidget(portRow, 2, 1, 1, 3);
    fields->addWidget(signIn_, 3, 0, 1, 4);
    fields->addWidget(title(QStringLiteral("Username")), 4, 0);
    fields->addWidget(username_, 4, 1, 1, 3);
    fields->addWidget(title(QStringLiteral("Password")), 5, 0);
    fields->addWidget(password_, 5, 1, 1, 3);
    fields->addWidget(passwordNote_, 6, 1, 1, 3);
    fields->setColumnStretch(1, 1);
    grid->addWidget(form);
    // The text of the last test result, or empty.
    result_ = secondaryText(QString());
    // The kit's small turning indicator while the test message is on its way.
    progress_ = new FanProgressIndicator;
    progress_->setAccessibleName(QStringLiteral("Sending test email"));
    test_ = new FanButton(QStringLiteral("Send Test Email"));
    test_->setBordered(true);
    test_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(test_, &QAbstractButton::clicked, this, [this] { sendTest(); });
    auto* testRow = new QWidget;
    auto* testLayout = new QHBoxLayout(testRow);
    testLayout->setContentsMargins(0, 0, 0, 0);
    testLayout->setSpacing(8);
    testLayout->addWidget(result_, 1);
    testLayout->addWidget(progress_, 0, Qt::AlignVCenter);
    testLayout->addWidget(test_, 0, Qt::AlignVCenter);
    grid->addWidget(testRow);
    // Pushes the sections to the top of the page.
    column()->addStretch(1);

    // The password has no key here because it never goes through the settings store. tempUnit is
    // listed so the limit labels change unit.
    for (std::string_view name : {settingsKey::showSpecificAreaAlerts, settingsKey::limitForSpecificArea, settingsKey::showHighestCPUAlerts, settingsKey::limitForHighestCPU, settingsKey::showAutoBoostAlerts, settingsKey::showLastShutdownAlerts, settingsKey::showBatteryHealthAlerts, settingsKey::useLocalNotifications, settingsKey::playSoundForNotifications, settingsKey::soundForNotifications, settingsKey::useEmailNotifications, settingsKey::emailSendTo, settingsKey::emailOutgoingServer, settingsKey::emailSMTPPort, settingsKey::emailSMTPEncryptionType, settingsKey::emailUseAuthentication, settingsKey::emailUsername, settingsKey::tempUnit})
        onSettingChanged(settings_, key(name), this, [this] { refresh(); });
    // Fills every control from the store once before the tab is shown.
    refresh();
}

// Runs every show closure first, so bound controls match the store, then sets what depends on the
// host and on test-email state.
void AlertSettings::refresh() {
    for (const auto& show : shows_) show();
    // The rules row shows only when the host has fans, and the battery row only when it has an
    // internal battery.
    rules_->setVisible(host_.hasFans());
    battery_->setVisible(host_.hasInternalBattery());
    const bool notificationsOn = storedBinding<bool>(settings_, key(settingsKey::useLocalNotifications), true).get();
    const auto note = notificationPermissionNote(host_.notificationPermission(), notificationsOn);
    permission_->setText(note ? qs(*note) : QString());
    permission_->setVisible(note.has_value());

    std::vector<QString> names;
    std::vector<QVariant> values;
    // Each sound's name is used as both its title and its item data.
    for (const auto& name : host_.soundNames()) {
        names.push_back(qs(name));
        values.push_back(qs(name));
    }
    // With no stored sound, the name Basso is looked for.
    const QString stored = storedBinding<QString>(settings_, key(settingsKey::soundForNotifications),
                                                  QStringLiteral("Basso")).get();
    const auto at = std::find(names.begin(), names.end(), stored);
    // Without the stored sound among those offered, the picker says so
    // rather than showing an empty field.
    sound_->setPlaceholderText(names.empty() ? QStringLiteral("No sounds available") : QStringLiteral("Choose a sound"));
    sound_->setEnabled(!names.empty());
    // The index is given only when the stored name is offered. For example, with names A and B and
    // stored B, index 1 is selected; otherwise nullopt leaves the placeholder showing.
    sound_->setItems(names, values,
                 at == names.end() ? std::nullopt : std::optional<int>(static_cast<int>(at - names.begin())));
    // Sized after the items change, since the size hint depends on them.
    sizeSoundPicker();

    emailSection_->setVisible(storedBinding<bool>(settings_, key(settingsKey::useEmailNotifications), false).get());
    // Skipped while the popup is open, so a refresh does not change the selection under the user.
    // An unset encryption type selects the item whose data is 2.
    if (!security_->isOpen()) {
        const QSignalBlocker blocker(security_);
        const QVariant v = settings_.value(key(settingsKey::emailSMTPEncryptionType));
        security_->setCurrentIndex(security_->findData(QVariant::fromValue<qlonglong>(v.isValid() ? v.toLongLong() : 2)));
    }
    // Long addresses show from their start unless the user is typing in the
    // field.
    for (QLineEdit* field : {static_cast<QLineEdit*>(sendTo_), static_cast<QLineEdit*>(server_), static_cast<QLineEdit*>(username_)})
        if (!field->hasFocus() && !field->isModified()) field->setCursorPosition(0);
    // Kept in place while empty, so the button stays at the trailing edge.
    result_->setText(testResult_ ? qs(*testResult_) : QString());
    // While a test is sending, the indicator shows and the button is disabled, which blocks a
    // second send.
    progress_->setVisible(sending_);
    test_->setEnabled(!sending_);
    invalidateLayouts();
}

// Taken under the mutex deliver uses, so once this returns no pool job can queue a call to the
// tab. Pool jobs hold their own shared_ptr to PasswordWork, so they can still finish.
AlertSettings::~AlertSettings() {
    std::lock_guard lock(passwordWork_->mutex);
    passwordWork_->tab = nullptr;
}

// Returns a default future, which is not valid(), when nothing needs saving: no save running, text
// equal to the saved password and no failed save pending. Callers must check valid() before get().
std::future<bool> AlertSettings::savePasswordAtQuit() {
    const std::string typed = password_->text().toStdString();
    if (!passwordSaving_ && typed == savedPassword_ && !passwordUnsaved_) return {};
    auto outcome = std::make_shared<std::promise<bool>>();
    auto said = outcome->get_future();
    rt::BlockingPool::shared().post(
        [work = passwordWork_, typed, outcome] { outcome->set_value(work->save(typed)); });
    return said;
}

// Records how many saves had started, so a read that a later save makes stale can be discarded.
void AlertSettings::loadPassword() {
    readingPassword_ = true;
    const int savesBefore = savesStarted_;
    rt::BlockingPool::shared().post([work = passwordWork_, savesBefore] {
        // Runs off the main thread. An empty optional means the store could not be read.
        const auto stored = work->host->password();
        work->deliver([stored, savesBefore](AlertSettings& tab) { tab.passwordLoaded(stored, savesBefore); });
    });
}

void AlertSettings::passwordLoaded(const std::optional<std::string>& stored, int savesBefore) {
    readingPassword_ = false;
    // A store that could not be read leaves the field as it is; a save begun
    // since the read knows better than what the read found.
    if (!stored || savesStarted_ != savesBefore) return;
    // Updated even when the field was edited meanwhile, so a later save still compares against
    // what the store holds.
    savedPassword_ = *stored;
    // What the user typed meanwhile stays, and is saved when editing ends.
    if (password_->isModified()) return;
    const QSignalBlocker blocker(password_);
    password_->setText(QString::fromStdString(*stored));
}

// At most one save is in flight from the tab. A request made during a save only sets
// passwordAgain_, and passwordSaved reruns it with the text current at that time.
void AlertSettings::savePassword() {
    const std::string typed = password_->text().toStdString();
    if (passwordSaving_) {
        passwordAgain_ = true;
        return;
    }
    // Unchanged text is skipped unless the last save failed.
    if (typed == savedPassword_ && !passwordUnsaved_) return;
    passwordSaving_ = true;
    // A read begun before this point sees a different count in passwordLoaded and is ignored.
    ++savesStarted_;
    rt::BlockingPool::shared().post([work = passwordWork_, typed] {
        const bool saved = work->save(typed);
        work->deliver([typed, saved](AlertSettings& tab) { tab.passwordSaved(typed, saved); });
    });
}

void AlertSettings::passwordSaved(const std::string& password, bool saved) {
    passwordSaving_ = false;
    // On failure, savedPassword_ keeps its old value and passwordUnsaved_ stays true, so even
    // unchanged text is tried again later.
    if (saved) savedPassword_ = password;
    passwordUnsaved_ = !saved;
    passwordNote_->setVisible(!saved);
    invalidateLayouts();
    // The rerun may start another save and set passwordSaving_ again. The test email then waits
    // for that save too, because of the check below.
    if (passwordAgain_) {
        passwordAgain_ = false;
        savePassword();
    }
    // The test email starts whether or not the save succeeded.
    if (!passwordSaving_ && sendAfterSave_) {
        sendAfterSave_ = false;
        startTestEmail();
    }
}

// Only a failed save is retried, and never while one is running. The focus-out watch and the
// host's store-returns callback both call this.
void AlertSettings::retryUnsavedPassword() {
    if (passwordUnsaved_ && !passwordSaving_) savePassword();
}

void AlertSettings::sizeSoundPicker() {
    // Never wider than the tab's rows hold at the largest sizes.
    constexpr int widest = 440;
    // Width is the larger of the scaled 160 and the size hint, capped at 440. If the scaled
    // minimum comes to 160, a hint of 120 gives 160, 300 gives 300 and 600 gives 440.
    sound_->setFixedWidth(std::min(std::max(scaledWidth(160, sound_), sound_->sizeHint().width()), widest));
}

void AlertSettings::environmentChanged() {
    // The picker is re-sized before the base page handles the change.
    sizeSoundPicker();
    SettingsTabPage::environmentChanged();
}

void AlertSettings::sendTest() {
    // Ignores presses while a test is running. The refresh disables the button and shows the
    // indicator before any asynchronous work begins.
    if (sending_) return;
    sending_ = true;
    refresh();
    // The button is pressed straight after typing, often without the field
    // having been left: the typed password is saved first.
    const std::string typed = password_->text().toStdString();
    // Saves first when a save is running, the text differs from the saved one, or the last save
    // failed. passwordSaved then starts the email once the saves are done.
    if (passwordSaving_ || typed != savedPassword_ || passwordUnsaved_) {
        sendAfterSave_ = true;
        savePassword();
        return;
    }
    startTestEmail();
}

void AlertSettings::startTestEmail() {
    // The QPointer keeps the host's callback from touching a tab destroyed before it reports.
    QPointer<AlertSettings> self(this);
    host_.sendTestEmail(testEmailSubject(), std::string(AlertsTabText::testBody),
                        [self](std::optional<std::string> error) {
                            if (!self) return;
                            self->sending_ = false;
                            const QString sendTo =
                                storedBinding<QString>(self->settings_, key(settingsKey::emailSendTo), QString()).get();
                            // The result text is built from the error, if any, and the send-to
                            // address stored at the time the result arrives.
                            self->testResult_ = testEmailResult(error, sendTo.toStdString());
                            self->refresh();
                        });
}


}  // namespace zel
