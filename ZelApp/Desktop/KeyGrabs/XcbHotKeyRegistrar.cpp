/*
 * Registers global hot keys as passive key grabs on the X11 root window, reports each press back
 * by its id, and turns virtual key codes into the text the current layout types. The constructor
 * checks the session, connects, finds the screen's root window, reads which modifier bits carry
 * Num Lock, Super and Alt, and then starts a reader thread that an eventfd can wake.
 * registerHotKey turns the virtual code and modifier flags into an X11 key code and mask, grabs
 * that combination four ways and records it in grabs_. The reader thread matches each key press
 * against grabs_ and calls the installed handler with the matching id. The mutex guards grabs_,
 * handler_ and the key symbol table, which both the reader thread and callers use.
 */
#include "ZelApp/Desktop/KeyGrabs/XcbHotKeyRegistrar.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "ZelApp/Core/HotKeys/KeyCodes.h"

namespace zel {
namespace {

constexpr uint32_t numLockSym = 0xff7f;
constexpr uint32_t superLeftSym = 0xffeb, superRightSym = 0xffec;
constexpr uint32_t altLeftSym = 0xffe9, altRightSym = 0xffea, metaLeftSym = 0xffe7;

// True only when the variable exists and is not empty, so a variable set to nothing counts as
// unset.
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// Encodes one code point as UTF-8 in one to four bytes, chosen by range. For example, 0xE9 takes
// the second branch and gives the bytes 0xC3 0xA9. The only caller passes values from character(),
// which tops out at 0x10FFFF and excludes surrogates.
std::string utf8(uint32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The character a key symbol types: Latin-1 symbols are their own code
// points, and symbols above 0x1000000 carry one directly.
std::optional<uint32_t> character(uint32_t keysym) {
    if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return keysym;
    // For example, keysym 0x010020AC gives code point 0x20AC. Surrogate code points are refused
    // because they cannot stand alone in UTF-8.
    if (keysym >= 0x01000100 && keysym <= 0x0110ffff) {
        const uint32_t c = keysym - 0x01000000;
        if (c >= 0xD800 && c <= 0xDFFF) return std::nullopt;
        return c;
    }
    return std::nullopt;
}

}  // namespace

XcbHotKeyRegistrar::XcbHotKeyRegistrar() {
    // Either sign of Wayland stops here before any connection is tried. connection_ stays null, so
    // canGrab() is false and every public method returns early.
    if (set("WAYLAND_DISPLAY") || (std::getenv("XDG_SESSION_TYPE") && std::string(std::getenv("XDG_SESSION_TYPE")) == "wayland")) {
        reason_ = "this is a Wayland session, where no program may take keys for the whole desktop";
        return;
    }
    if (!set("DISPLAY")) {
        reason_ = "there is no X11 display";
        return;
    }
    int screenNumber = 0;
    // A null display name makes xcb read DISPLAY, and screenNumber receives the screen it names,
    // which picks the root window below.
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (!c || xcb_connection_has_error(c)) {
        if (c) xcb_disconnect(c);
        reason_ = "the X11 display cannot be reached";
        return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps through the setup's screens to the numbered one. If it.rem reaches zero, the display
    // lists fewer screens than that.
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(c);
        reason_ = "the X11 display has no such screen";
        return;
    }
    // connection_ is set only once the screen is found, so any earlier return leaves the registrar
    // unable to grab.
    connection_ = c;
    root_ = it.data->root;
    // The key symbol table must exist before loadModifierMasks runs, because that method looks up
    // each modifier key's symbols in it.
    symbols_ = xcb_key_symbols_alloc(connection_);
    loadModifierMasks();
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The thread starts last, after every field it reads has been set.
    reader_ = std::thread([this] { readEvents(); });
}

XcbHotKeyRegistrar::~XcbHotKeyRegistrar() {
    // Only a connected registrar started a reader thread, so only that case has anything to stop.
    if (!connection_) return;
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    // The eventfd write wakes the reader's poll, which then returns. Joining before the ungrabs
    // keeps the reader off the connection while they are sent.
    reader_.join();
    for (const auto& [ref, g] : grabs_) ungrab(g.keyCode, g.modifiers);
    // The ungrabs are only queued until flushed, so flushing sends them before the disconnect.
    xcb_flush(connection_);
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
    close(wake_);
}

// The reply lists keycodes_per_modifier key codes for each of the eight modifier bits (Shift,
// Lock, Control, Mod1 to Mod5), and the first four symbol columns of each key are checked. Num
// Lock and Super take the last bit found, Alt the first. Super and Alt count only on Mod1 and
// above (modifier >= 3). For example, Num Lock on bit 4 gives numLockMask_ = 1 << 4 = 0x10.
void XcbHotKeyRegistrar::loadModifierMasks() {
    std::unique_ptr<xcb_get_modifier_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr), &std::free);
    if (reply) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int k = 0; k < perModifier; ++k) {
                const xcb_keycode_t code = codes[modifier * perModifier + k];
                // A zero key code marks an unused slot.
                if (!code) continue;
                for (int column = 0; column < 4; ++column) {
                    const uint32_t sym = xcb_key_symbols_get_keysym(symbols_, code, column);
                    const auto mask = static_cast<uint16_t>(1u << modifier);
                    if (sym == numLockSym) numLockMask_ = mask;
                    if ((sym == superLeftSym || sym == superRightSym) && modifier >= 3) superMask_ = mask;
                    if ((sym == altLeftSym || sym == altRightSym || sym == metaLeftSym) && modifier >= 3 && !altMask_)
                        altMask_ = mask;
                }
            }
        }
    }
    // Without a reply, or when a key is missing from the mapping, the usual bits are assumed: Mod2
    // for Num Lock, Mod4 for Super, Mod1 for Alt.
    if (!numLockMask_) numLockMask_ = XCB_MOD_MASK_2;
    if (!superMask_) superMask_ = XCB_MOD_MASK_4;
    if (!altMask_) altMask_ = XCB_MOD_MASK_1;
}

// These are the bits a press may carry that must not change which grab matches: Caps Lock and Num
// Lock.
uint16_t XcbHotKeyRegistrar::ignoredMask() const { return XCB_MOD_MASK_LOCK | numLockMask_; }

void XcbHotKeyRegistrar::installHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

// Grabs the combination alone, with Lock, with Num Lock and with both, so a press matches whatever
// state those locks are in. Each request is checked at once, and the server refuses a grab another
// client holds. On a refusal, the grabs already made are released, so the combination is held all
// four ways or not at all. For example, Super on 0x40 with Shift 0x01 and Num Lock on 0x10 grabs
// 0x41, 0x43, 0x51 and 0x53.
bool XcbHotKeyRegistrar::grab(uint8_t keyCode, uint16_t modifiers) {
    const uint16_t extras[] = {0, XCB_MOD_MASK_LOCK, numLockMask_, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLockMask_)};
    int done = 0;
    for (uint16_t extra : extras) {
        xcb_void_cookie_t cookie = xcb_grab_key_checked(connection_, 1, root_, modifiers | extra, keyCode,
                                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
            std::free(error);
            for (int i = 0; i < done; ++i) xcb_ungrab_key(connection_, keyCode, root_, modifiers | extras[i]);
            xcb_flush(connection_);
            return false;
        }
        ++done;
    }
    return true;
}

void XcbHotKeyRegistrar::ungrab(uint8_t keyCode, uint16_t modifiers) {
    const uint16_t extras[] = {0, XCB_MOD_MASK_LOCK, numLockMask_, static_cast<uint16_t>(XCB_MOD_MASK_LOCK | numLockMask_)};
    for (uint16_t extra : extras) xcb_ungrab_key(connection_, keyCode, root_, modifiers | extra);
}

// Returns no reference without a connection, for a key code with no X11 equivalent, or when the
// grab fails. The lock is held across both the duplicate check and the grab, so two registrations
// of one combination cannot both pass.
std::optional<HotKeyRegistrar::Ref> XcbHotKeyRegistrar::registerHotKey(uint32_t keyCode, uint32_t modifiers,
                                                                        uint32_t, uint32_t id) {
    if (!connection_) return std::nullopt;
    const auto x11 = keyCodes::x11FromVirtual(keyCode);
    if (!x11) return std::nullopt;
    uint16_t mask = 0;
    if (modifiers & commandKey) mask |= superMask_;
    if (modifiers & optionKey) mask |= altMask_;
    if (modifiers & controlKey) mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & shiftKey) mask |= XCB_MOD_MASK_SHIFT;
    std::lock_guard lock(mutex_);
    // Each combination maps to at most one id, so a second registration of it is refused rather
    // than grabbed again.
    for (const auto& [ref, g] : grabs_)
        if (g.keyCode == *x11 && g.modifiers == mask) return std::nullopt;  // already taken by the other hot key
    if (!grab(*x11, mask)) return std::nullopt;
    // References start at 1 and only grow, so one that was unregistered is not handed out again.
    const Ref ref = nextRef_++;
    grabs_[ref] = Grab{*x11, mask, id};
    return ref;
}

void XcbHotKeyRegistrar::unregisterHotKey(Ref ref) {
    if (!connection_) return;
    std::lock_guard lock(mutex_);
    auto it = grabs_.find(ref);
    // An unknown or already removed reference is ignored.
    if (it == grabs_.end()) return;
    ungrab(it->second.keyCode, it->second.modifiers);
    xcb_flush(connection_);
    grabs_.erase(it);
}

std::optional<std::string> XcbHotKeyRegistrar::text(uint16_t keyCode) const {
    if (!connection_) return std::nullopt;
    const auto x11 = keyCodes::x11FromVirtual(keyCode);
    if (!x11) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Column 0 of the key's symbols decides the text. The lock is needed because the reader thread
    // may refresh symbols_ at the same time.
    const auto c = character(xcb_key_symbols_get_keysym(symbols_, *x11, 0));
    if (!c) return std::nullopt;
    return utf8(*c);
}

// Runs on the reader thread until the eventfd is written or the connection fails. Queued events
// are drained before each poll, because xcb may already hold events read from the socket, and
// polling the descriptor would not report those.
void XcbHotKeyRegistrar::readEvents() {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event, &std::free);
            // The top bit marks an event sent by another client. Masking it off handles such
            // events like the server's own.
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_KEY_PRESS) {
                const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
                Handler handler;
                std::optional<uint32_t> id;
                {
                    std::lock_guard lock(mutex_);
                    // Bits above the low eight carry mouse buttons, so they are dropped along with
                    // the lock bits. For example, a press with Caps Lock on (state 0x43) reduces
                    // to 0x41 and matches the grab above.
                    const uint16_t state = press->state & 0xff & ~ignoredMask();
                    for (const auto& [ref, g] : grabs_)
                        if (g.keyCode == press->detail && g.modifiers == state) id = g.id;
                    // The handler is copied under the lock and called after the lock is released,
                    // so it may register or unregister hot keys without deadlocking. It runs on
                    // this thread.
                    handler = handler_;
                }
                if (id && handler) handler(*id);
            } else if (type == XCB_MAPPING_NOTIFY) {
                std::lock_guard lock(mutex_);
                // A keyboard mapping change refreshes the symbol table that text() reads, under
                // the same lock.
                xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t*>(event));
            }
        }
        if (xcb_connection_has_error(connection_)) return;
        fds[0].revents = fds[1].revents = 0;
        // An interrupted poll only repeats the loop; any other poll error ends the thread.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) return;
    }
}

}  // namespace zel
