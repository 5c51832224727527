#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Log/DiagnosticLog.h"
#include "Platform/Runtime/Executor.h"
#include "ZelApp/Core/HotKeys/Shortcut.h"
#include "ZelCore/Settings/AppSettings.h"

namespace zel {

// The desktop's system-wide key registrations. Key codes are the stored
// (virtual) ones; modifiers are the registration modifiers below.
class HotKeyRegistrar {
public:
    using Ref = uint64_t;
    // Called on any thread with the id of the registration that fired.
    using Handler = std::function<void(uint32_t id)>;

    static constexpr uint32_t commandKey = 0x100;
    static constexpr uint32_t shiftKey = 0x200;
    static constexpr uint32_t optionKey = 0x800;
    static constexpr uint32_t controlKey = 0x1000;

    virtual ~HotKeyRegistrar() = default;

    // Whether keys can be grabbed at all here; when not, why (for the user).
    virtual bool canGrab() const = 0;
    virtual std::string unavailableReason() const = 0;
    virtual void installHandler(Handler handler) = 0;
    // Nothing when the key cannot be registered (held by another program,
    // no such key here, no display).
    virtual std::optional<Ref> registerHotKey(uint32_t keyCode, uint32_t modifiers, uint32_t signature,
                                              uint32_t id) = 0;
    virtual void unregisterHotKey(Ref ref) = 0;
};

// Owns the hot-key registrations and their actions. Used on the main loop;
// a registration that fires is queued there.
class HotKeyCenter {
public:
    static constexpr uint32_t signature = 0x5A656C21;  // 'Zel!'

    HotKeyCenter(rt::Executor& mainLoop, AppSettings& settings, std::shared_ptr<HotKeyRegistrar> registrar,
                 DiagnosticLog& log = DiagnosticLog::shared());
    ~HotKeyCenter();
    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

    // The process's one centre; start-up creates it with configureShared.
    static HotKeyCenter& configureShared(rt::Executor& mainLoop, AppSettings& settings,
                                         std::shared_ptr<HotKeyRegistrar> registrar);
    static HotKeyCenter& shared();
    // Whether start-up has configured it.
    static bool hasShared();

    // Drops every registration and registers each enabled hot key that has
    // a stored shortcut.
    void reload();
    // Stores (or, for nothing, removes) the shortcut, then reloads.
    void setShortcut(const std::optional<Shortcut>& shortcut, HotKeyID id);
    std::optional<Shortcut> shortcut(HotKeyID id) const;

    // False when this desktop cannot grab keys at all (a Wayland session, no
    // X11 display); the settings show unavailableReason() instead of
    // pretending the shortcuts work.
    bool available() const { return registrar_->canGrab(); }
    std::string unavailableReason() const { return registrar_->unavailableReason(); }

    static uint32_t registrationModifiers(uint64_t modifierFlags);

    std::map<HotKeyID, HotKeyRegistrar::Ref> refs;
    std::map<HotKeyID, std::function<void()>> handlers;
    bool installed = false;

private:
    void installHandlerIfNeeded();

    rt::Executor& mainLoop_;
    AppSettings& settings_;
    std::shared_ptr<HotKeyRegistrar> registrar_;
    DiagnosticLog& log_;
    bool toldUnavailable_ = false;
    // Lets a key press that is still on its way find out the centre is gone.
    std::shared_ptr<HotKeyCenter*> self_ = std::make_shared<HotKeyCenter*>(this);
};

// The recorder of the settings: which label it shows and what a key press
// does while it records. The view forwards its events here.
class ShortcutRecorder {
public:
    ShortcutRecorder(HotKeyID hotKey, HotKeyCenter& center, const KeyLayout* layout,
                     std::function<void()> beep = {});

    HotKeyID hotKey() const { return hotKey_; }
    bool recording() const { return recording_; }
    int refresh() const { return refresh_; }
    std::string label() const;

    void press();  // the button
    void start();
    void stop();
    // The view disappeared, a window is about to close, or the application
    // stopped being active.
    void interrupted() { if (recording_) stop(); }
    // A key press while recording; true when the key is swallowed.
    bool keyDown(uint32_t keyCode, uint64_t modifierFlags);

private:
    HotKeyID hotKey_;
    HotKeyCenter& center_;
    const KeyLayout* layout_;
    std::function<void()> beep_;
    bool recording_ = false;
    int refresh_ = 0;
};

}  // namespace zel
