#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ZelApp/Core/HotKeys/HotKeyCenter.h"
#include "ZelApp/Core/HotKeys/Shortcut.h"

struct xcb_connection_t;
struct _XCBKeySymbols;

namespace zel {

// Hot keys as passive key grabs on the X11 root window, over a connection of
// its own whose events a thread of its own reads. Each registration grabs
// its combination also with Caps Lock and Num Lock on, so those never stop a
// shortcut. Command is the Super key, Option is Alt.
//
// Under Wayland no program may grab keys for the whole desktop, and without
// an X11 display there is nothing to grab from: canGrab() is false then.
// Also the keyboard layout's key texts (for the shortcut's display).
class XcbHotKeyRegistrar final : public HotKeyRegistrar, public KeyLayout {
public:
    XcbHotKeyRegistrar();
    ~XcbHotKeyRegistrar() override;
    XcbHotKeyRegistrar(const XcbHotKeyRegistrar&) = delete;
    XcbHotKeyRegistrar& operator=(const XcbHotKeyRegistrar&) = delete;

    bool canGrab() const override { return connection_ != nullptr; }
    std::string unavailableReason() const override { return reason_; }
    void installHandler(Handler handler) override;
    std::optional<Ref> registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature,
                                      uint32_t id) override;
    void unregisterHotKey(Ref ref) override;

    std::optional<std::string> text(uint16_t keyCode) const override;

private:
    struct Grab {
        uint8_t keyCode;
        uint16_t modifiers;
        uint32_t id;
    };
    void readEvents();
    void loadModifierMasks();
    bool grab(uint8_t keyCode, uint16_t modifiers);
    void ungrab(uint8_t keyCode, uint16_t modifiers);
    uint16_t ignoredMask() const;

    std::string reason_;
    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0;
    mutable std::mutex mutex_;
    _XCBKeySymbols* symbols_ = nullptr;
    Handler handler_;
    std::map<Ref, Grab> grabs_;
    Ref nextRef_ = 1;
    uint16_t numLockMask_ = 0;
    uint16_t superMask_ = 0;
    uint16_t altMask_ = 0;
    int wake_ = -1;
    std::thread reader_;
};

}  // namespace zel
