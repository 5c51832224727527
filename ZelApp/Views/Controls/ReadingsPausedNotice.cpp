#include "ZelApp/Views/Controls/ReadingsPausedNotice.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ZelApp/Core/Store/AppModel.h"

namespace zel {

namespace {

using FanDesign::ForegroundLevel;

// One leaf whose name is the whole notice, announced in the notification role: Qt's
// bridge to the desktop's accessibility bus (6.4) passes neither alerts nor
// announcements on, and a notification that starts showing is what screen
// readers speak without being asked. Its texts are not listed apart, so it
// is not read twice.
class NoticeAccessible final : public QAccessibleWidget {
public:
    explicit NoticeAccessible(ReadingsPausedNotice* notice)
        : QAccessibleWidget(notice, notice->announced() ? QAccessible::Notification : QAccessible::StaticText) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return static_cast<ReadingsPausedNotice*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
};

QAccessibleInterface* noticeAccessibleFactory(const QString&, QObject* object) {
    if (auto* notice = qobject_cast<ReadingsPausedNotice*>(object)) return new NoticeAccessible(notice);
    return nullptr;
}

TextView* noticeLine(std::string_view text, TextStyle style) {
    auto* line = new TextView(qs(text), style);
    line->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    line->setLineLimit(0);
    return line;
}

}  // namespace

ReadingsPausedNotice::ReadingsPausedNotice(TextStyle style, bool compact, bool announced, QWidget* parent)
    : QWidget(parent), announced_(announced) {
    addViewAccessibleFactory(noticeAccessibleFactory);
    setObjectName(QStringLiteral("readingsNotice"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* symbol = new SymbolView("pause.circle");
    symbol->setTextStyle(style);
    symbol->setColor(zel::foregroundRole(ForegroundLevel::secondary));
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(noticeLine(AppModel::readingsPausedText, style));
    if (!compact) lines->addWidget(noticeLine(AppModel::readingsResumeText, style));
    row->addLayout(lines, 1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString ReadingsPausedNotice::text() const {
    QStringList parts;
    for (const auto* line : findChildren<TextView*>(Qt::FindDirectChildrenOnly)) parts << line->text();
    return parts.join(u' ');
}

}  // namespace zel
