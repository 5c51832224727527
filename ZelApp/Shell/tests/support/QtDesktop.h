#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Testing/ChildProcess.h"
#include "Platform/Testing/Desktop.h"
#include "Platform/Testing/TempFolder.h"
#include "ZelApp/Shell/QtMainLoop.h"

namespace zel::testing {

// Runs Qt's loop until `done` holds or `limit` passes.
inline bool processUntil(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limit.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// A test program's desktop, made once before its first test: a virtual
// display, the application object on it, and either a private session bus
// or none at all, with or without a tray host. Qt connects to its display
// and session bus once per process.
class QtDesktop : public ::testing::Environment {
public:
    struct Options {
        bool privateSessionBus = false;
        bool trayHost = false;
        // The screen edge the tray host's bar lies along.
        const char* trayEdge = "top";
    };
    explicit QtDesktop(Options options) : options_(options) {}

    void SetUp() override {
        display_.emplace(folder_ / "xvfb.log");
        ::unsetenv("QT_QPA_PLATFORM");
        if (options_.privateSessionBus)
            bus_.emplace(folder_ / "bus.log");
        else
            // No session bus: a tray is the X11 one, and libdbus keeps
            // nothing alive past the test.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        if (options_.trayHost)
            tray_.emplace(std::vector<std::string>{"trayer", "--edge", options_.trayEdge, "--align", "right"},
                          std::map<std::string, std::string>{}, folder_ / "trayer.log");
        static int argc = 1;
        static char name[] = "zel-app-tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override {
        QtMainLoop::shared().close();
        delete app_;
        tray_.reset();
        bus_.reset();
        display_.reset();
    }
    // Where its programs log, for the test's own helpers too.
    static const TempFolder& folder() { return folder_; }

private:
    static inline TempFolder folder_{"zel-app-desktop."};
    Options options_;
    std::optional<VirtualDisplay> display_;
    std::optional<PrivateSessionBus> bus_;
    std::optional<ChildProcess> tray_;
    QApplication* app_ = nullptr;
};

}  // namespace zel::testing
