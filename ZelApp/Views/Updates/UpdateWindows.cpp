#include "ZelApp/Views/Updates/UpdateWindows.h"

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "RemoteControl/AppBrand.h"

namespace zel {
namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

UpdateWindows::~UpdateWindows() {
    if (window_) window_->deleteLater();
}

QMessageBox* UpdateWindows::open(const QString& title, const QString& body, const QString& detail) {
    if (window_) window_->close();
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(body);
    if (!detail.isEmpty()) box->setInformativeText(detail);
    window_ = box;
    return box;
}

void UpdateWindows::showUpdateFound(const update::AppcastItem& item, std::function<void(Choice)> reply) {
    QString detail = text("You have " + (current_.empty() ? std::string("an older version") : current_) + ".");
    auto* box = open(text("Software Update"),
                     text(std::string(AppBrand::name) + " " + item.displayVersion + " is available."), detail);
    if (!item.releaseNotes.empty()) box->setDetailedText(text(item.releaseNotes));
    auto* install = box->addButton(text(installLabel), QMessageBox::AcceptRole);
    auto* later = box->addButton(text(laterLabel), QMessageBox::RejectRole);
    auto* skip = box->addButton(text(skipLabel), QMessageBox::DestructiveRole);
    box->setDefaultButton(install);
    box->setEscapeButton(later);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [reply, install, skip](QAbstractButton* button) {
        reply(button == install ? Choice::install : button == skip ? Choice::skip : Choice::later);
    });
    box->show();
}

void UpdateWindows::showUpToDate(const std::string& currentDisplayVersion) {
    auto* box = open(text("Software Update"), text("You’re up to date."),
                     text(std::string(AppBrand::name) + " " + currentDisplayVersion +
                          " is the newest version available."));
    box->addButton(QMessageBox::Ok);
    box->show();
}

void UpdateWindows::showError(const std::string& message) {
    auto* box = open(text("Software Update"), text("The update failed."), text(message));
    box->setIcon(QMessageBox::Warning);
    box->addButton(QMessageBox::Ok);
    box->show();
}

void UpdateWindows::showInstalled(const update::AppcastItem& item, std::function<void(bool)> reply) {
    auto* box = open(text("Software Update"),
                     text(std::string(AppBrand::name) + " " + item.displayVersion + " is installed."),
                     text("It starts the next time " + std::string(AppBrand::name) + " opens."));
    auto* relaunch = box->addButton(text(relaunchLabel), QMessageBox::AcceptRole);
    auto* notNow = box->addButton(text(notNowLabel), QMessageBox::RejectRole);
    box->setDefaultButton(relaunch);
    box->setEscapeButton(notNow);
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [reply, relaunch](QAbstractButton* button) { reply(button == relaunch); });
    box->show();
}

}  // namespace zel
