#pragma once

// Alerts answered by the test: each alert takes the next scripted answer
// (none left: closed without a choice) and may run an action while it is
// "open", as another window or a remote command would.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ZelApp/Core/Store/AlertPresenter.h"

namespace zel::testing {

class ScriptedAlerts final : public AlertPresenter {
public:
    struct Shown {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;
    };
    std::vector<Shown> shown;
    std::deque<int> answers;
    std::function<void()> whileOpen;  // run once, during the next alert
    int activations = 0;
    std::vector<std::string> revealed;

    int runAlert(const std::string& message, const std::string& informative,
                 const std::vector<std::string>& buttons) override {
        shown.push_back({message, informative, buttons});
        if (auto action = std::exchange(whileOpen, nullptr)) action();
        if (answers.empty()) return -1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void activateApplication() override { ++activations; }
    void revealInFileBrowser(const std::string& path) override { revealed.push_back(path); }
};

}  // namespace zel::testing
