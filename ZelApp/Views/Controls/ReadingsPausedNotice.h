#pragma once

#include <QWidget>

#include "FanUI/Views/Kit.h"

namespace zel {

// What a view says while the machine does not answer and the readings it
// shows are the last ones read: a pause symbol beside "Readings paused —
// your Mac is not answering." and, unless compact, that they come back by
// themselves; every line wraps. Where it is `announced`, a screen reader
// hears it as one notification each time it comes into sight (see the
// .cpp); one per window, so a pause is told once; elsewhere it reads as text.
class ReadingsPausedNotice : public QWidget {
    Q_OBJECT
public:
    ReadingsPausedNotice(TextStyle style, bool compact, bool announced, QWidget* parent = nullptr);
    bool announced() const { return announced_; }
    // Everything it says, as one text.
    QString text() const;

private:
    bool announced_;
};

}  // namespace zel
