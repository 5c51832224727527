#pragma once

#include <string>
#include <vector>

namespace zel {

// Modal alerts of the application core: message boxes in the program, a
// scripted double in tests. Main loop only; runAlert returns when the user
// has answered.
class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;

    // The index of the button chosen (0 is the first, the default one); -1
    // when the alert was closed without a choice.
    virtual int runAlert(const std::string& message, const std::string& informative,
                         const std::vector<std::string>& buttons) = 0;
    // Brings the application to the front before an alert that follows a
    // background operation.
    virtual void activateApplication() {}
    // Shows `path` selected in the file browser.
    virtual void revealInFileBrowser(const std::string& path) { (void)path; }
};

}  // namespace zel
