#pragma once

// An updater controller whose two states the test sets, counting what the
// application asks of it.

#include <functional>
#include <vector>

#include "ZelApp/Core/Updates/AppUpdater.h"

namespace zel::test {

struct FakeUpdaterController : UpdaterController {
    bool can = false, automatic = false;
    int starts = 0, checks = 0;
    std::vector<bool> automaticSets;
    std::function<void()> observer;
    void startUpdater() override { ++starts; }
    bool canCheckForUpdates() const override { return can; }
    bool automaticallyChecksForUpdates() const override { return automatic; }
    void setAutomaticallyChecksForUpdates(bool on) override {
        automaticSets.push_back(on);
        automatic = on;
        if (observer) observer();
    }
    void checkForUpdates() override { ++checks; }
    void onStateChange(std::function<void()> o) override { observer = std::move(o); }
};

}  // namespace zel::test
