// Renders every registered view state offscreen into one folder of PNGs:
//   zel-gallery [folder] [filter]
#include <QApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

#include "FanUI/Views/Gallery.h"

void registerAllGalleryStates(zel::Gallery& gallery);

int main(int argc, char** argv) {
    // The offscreen platform is set only when the caller has not chosen one, so an explicit
    // QT_QPA_PLATFORM still wins. It has to happen before QApplication is constructed, because
    // that constructor picks the platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString folder = args.size() > 1 ? args[1] : QStringLiteral("gallery");
    const QString filter = args.size() > 2 ? args[2] : QString();

    zel::Gallery gallery;
    registerAllGalleryStates(gallery);
    QStringList failures;
    const int written = gallery.render(folder, zel::Gallery::standardVariants(), filter, &failures);
    QTextStream out(stdout);
    out << written << " images in " << QDir(folder).absolutePath() << "\n";
    for (const QString& f : failures) out << "failed: " << f << "\n";
    // The exit status is 1 if any state failed, or if nothing was written. For example, a filter
    // that matches no state writes 0 images and exits 1.
    return failures.isEmpty() && written > 0 ? 0 : 1;
}
