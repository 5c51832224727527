/*
 * Keeps the app's global hot-key registrations in step with settings and runs their actions on the
 * main loop. reload drops all registrations and re-registers each enabled, stored shortcut through
 * the registrar. The registrar reports presses on any thread; those are posted to the main loop
 * and looked up in handlers by id when they run. The registrar handler is installed once, on the
 * first reload, and reaches the centre only through a weak pointer to self_, which the destructor
 * clears so late presses do nothing. ShortcutRecorder turns key presses while recording into
 * setShortcut calls, and each of those reloads.
 */
#include "ZelApp/Core/HotKeys/HotKeyCenter.h"

#include <stdexcept>

namespace zel {
namespace {

// A function-local static, so the slot exists before its first use in any translation unit.
HotKeyCenter*& sharedInstance() {
    static HotKeyCenter* instance = nullptr;
    return instance;
}

}  // namespace

HotKeyCenter::HotKeyCenter(rt::Executor& mainLoop, AppSettings& settings, std::shared_ptr<HotKeyRegistrar> registrar,
                           DiagnosticLog& log)
    : mainLoop_(mainLoop), settings_(settings), registrar_(std::move(registrar)), log_(log) {}

HotKeyCenter::~HotKeyCenter() {
    *self_ = nullptr;
    for (const auto& [id, ref] : refs) registrar_->unregisterHotKey(ref);
}

HotKeyCenter& HotKeyCenter::configureShared(rt::Executor& mainLoop, AppSettings& settings,
                                            std::shared_ptr<HotKeyRegistrar> registrar) {
    auto& instance = sharedInstance();
    // A second configuration throws instead of replacing the existing centre.
    if (instance) throw std::logic_error("the hot-key centre is configured once");
    instance = new HotKeyCenter(mainLoop, settings, std::move(registrar));
    return *instance;
}

bool HotKeyCenter::hasShared() { return sharedInstance() != nullptr; }

HotKeyCenter& HotKeyCenter::shared() {
    if (!sharedInstance()) throw std::logic_error("the hot-key centre is not configured yet");
    return *sharedInstance();
}

// Only the four stored modifier bits are translated, and all others are dropped. For example,
// command|shift gives 0x100|0x200 = 0x300.
uint32_t HotKeyCenter::registrationModifiers(uint64_t flags) {
    uint32_t out = 0;
    if (flags & modifierFlag::command) out |= HotKeyRegistrar::commandKey;
    if (flags & modifierFlag::option) out |= HotKeyRegistrar::optionKey;
    if (flags & modifierFlag::control) out |= HotKeyRegistrar::controlKey;
    if (flags & modifierFlag::shift) out |= HotKeyRegistrar::shiftKey;
    return out;
}

void HotKeyCenter::installHandlerIfNeeded() {
    if (installed) return;
    installed = true;
    registrar_->installHandler([weak = std::weak_ptr<HotKeyCenter*>(self_), &mainLoop = mainLoop_](uint32_t raw) {
        const auto id = hotKeyIDFromRaw(raw);
        // Raw ids other than the two HotKeyID values are ignored before anything is posted.
        if (!id) return;
        mainLoop.post([weak, id = *id] {
            auto self = weak.lock();
            // The weak pointer expires once the cell is freed, and the cell holds null once the
            // destructor has run, so both checks are needed. The handler is looked up at run time,
            // so one added after the press was posted is still called.
            if (!self || !*self) return;
            auto& handlers = (*self)->handlers;
            if (auto it = handlers.find(id); it != handlers.end() && it->second) it->second();
        });
    });
}

void HotKeyCenter::reload() {
    installHandlerIfNeeded();
    // Registrations are dropped before the grab check, so a desktop that cannot grab ends up with
    // none.
    for (const auto& [id, ref] : refs) registrar_->unregisterHotKey(ref);
    refs.clear();
    if (!registrar_->canGrab()) {
        // The unavailability notice is logged only once per centre, however often reload runs.
        if (!toldUnavailable_) {
            toldUnavailable_ = true;
            log_.notice("hotkeys", "Global hot keys are unavailable: " + registrar_->unavailableReason());
        }
        return;
    }
    for (HotKeyID id : allHotKeyIDs) {
        if (!settings_.boolValue(enableSettingKey(id))) continue;
        const auto stored = shortcut(id);
        if (!stored) continue;
        // A refused registration leaves the shortcut stored but absent from refs, and the next
        // reload tries it again.
        if (auto ref = registrar_->registerHotKey(stored->keyCode, registrationModifiers(stored->modifierFlags),
                                                  signature, static_cast<uint32_t>(id))) {
            refs[id] = *ref;
        }
    }
}

void HotKeyCenter::setShortcut(const std::optional<Shortcut>& shortcut, HotKeyID id) {
    if (shortcut) {
        settings_.set(shortcut->dictionary(), shortcutKey(id));
    } else {
        // Setting nothing deletes the stored key rather than storing an empty value.
        settings_.set(std::nullopt, shortcutKey(id));
    }
    reload();
}

std::optional<Shortcut> HotKeyCenter::shortcut(HotKeyID id) const {
    std::optional<PlistDictionary> dictionary;
    // Only a dictionary value counts; a stored value of any other type reads as no shortcut.
    if (auto value = settings_.defaults()->object(shortcutKey(id))) {
        if (auto d = value->getIf<PlistDictionary>()) dictionary = *d;
    }
    return Shortcut::fromDictionary(dictionary);
}

// --- Recorder ---

ShortcutRecorder::ShortcutRecorder(HotKeyID hotKey, HotKeyCenter& center, const KeyLayout* layout,
                                   std::function<void()> beep)
    : hotKey_(hotKey), center_(center), layout_(layout), beep_(std::move(beep)) {}

std::string ShortcutRecorder::label() const {
    if (recording_) return "Type shortcut…";
    if (auto s = center_.shortcut(hotKey_)) return s->displayString(layout_);
    return "Record Shortcut";
}

void ShortcutRecorder::press() {
    if (recording_) {
        stop();
    } else {
        start();
    }
}

void ShortcutRecorder::start() { recording_ = true; }

void ShortcutRecorder::stop() {
    recording_ = false;
    ++refresh_;
}

bool ShortcutRecorder::keyDown(uint32_t keyCode, uint64_t modifierFlags) {
    // Outside recording, every key is left to the view. Only the beep case below keeps recording
    // going.
    if (!recording_) return false;
    const auto decision = recorderDecision(keyCode, modifierFlags);
    using Kind = RecorderDecision::Kind;
    switch (decision.kind) {
        case Kind::removeShortcut:
            center_.setShortcut(std::nullopt, hotKey_);
            stop();
            return true;
        case Kind::cancel:
            stop();
            return true;
        case Kind::stopAndPassThrough:
            stop();
            return false;
        case Kind::beep:
            if (beep_) beep_();
            return true;
        case Kind::store:
            center_.setShortcut(decision.shortcut, hotKey_);
            stop();
            return true;
    }
    return true;
}

}  // namespace zel
