/*
 * Measures how long a window takes to answer the window manager's liveness
 * question (_NET_WM_PING), the one desktops use to mark a window "not
 * responding". It stands in for the window manager: the answer goes to the
 * root window with the substructure masks, so this tool must hold
 * SubstructureRedirect there, which only one client may do. Run it on a
 * display without a window manager (a virtual one); it honours the map and
 * configure requests it is handed, so windows still appear.
 *
 *   window_ping WINDOW-ID [INTERVAL-MS [DURATION-S [SAMPLES-FILE]]]
 *
 * Pings WINDOW-ID every INTERVAL-MS (100) for DURATION-S (60) and prints the
 * number of pings, answers and the answer times' maximum, 99th percentile and
 * median in milliseconds. A ping still unanswered at the end counts with the
 * time it has waited so far. SAMPLES-FILE, when given, gets one line per
 * ping: its send time and its answer time in milliseconds since the start
 * (-1 when unanswered), and last the start on CLOCK_MONOTONIC, to line the
 * pings up with other records.
 */
#define _POSIX_C_SOURCE 200809L

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int redirectRefused = 0;

static int noteError(Display* display, XErrorEvent* error) {
    (void)display;
    if (error->error_code == BadAccess) redirectRefused = 1;
    return 0;
}

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static int compareDoubles(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

static double percentile(const double* sorted, size_t n, double p) {
    if (n == 0) return 0;
    size_t at = (size_t)(p * (double)(n - 1) + 0.5);
    if (at >= n) at = n - 1;
    return sorted[at];
}

/* The server's time now, from a property change on a window of our own. */
static Time serverTime(Display* display, Window own) {
    XEvent event;
    XSelectInput(display, own, PropertyChangeMask);
    XChangeProperty(display, own, XA_WM_NAME, XA_STRING, 8, PropModeAppend, (const unsigned char*)"", 0);
    XWindowEvent(display, own, PropertyChangeMask, &event);
    return event.xproperty.time;
}

static int listsPing(Display* display, Window window, Atom ping) {
    Atom* protocols = NULL;
    int count = 0;
    int found = 0;
    if (XGetWMProtocols(display, window, &protocols, &count)) {
        for (int i = 0; i < count; ++i) found |= protocols[i] == ping;
        XFree(protocols);
    }
    return found;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s WINDOW-ID [INTERVAL-MS [DURATION-S [SAMPLES-FILE]]]\n", argv[0]);
        return 2;
    }
    const Window target = (Window)strtoul(argv[1], NULL, 0);
    const double intervalMs = argc > 2 ? atof(argv[2]) : 100;
    const double durationMs = (argc > 3 ? atof(argv[3]) : 60) * 1e3;
    FILE* samples = argc > 4 ? fopen(argv[4], "w") : NULL;
    if (argc > 4 && !samples) {
        fprintf(stderr, "cannot write %s: %s\n", argv[4], strerror(errno));
        return 2;
    }
    if (intervalMs <= 0 || durationMs <= 0) {
        fprintf(stderr, "the interval and the duration must be positive\n");
        return 2;
    }

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Atom protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom pingAtom = XInternAtom(display, "_NET_WM_PING", False);

    XSetErrorHandler(noteError);
    XSelectInput(display, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display, False);
    if (redirectRefused) {
        fprintf(stderr, "another client (a window manager) holds SubstructureRedirect on this display\n");
        return 1;
    }
    if (!listsPing(display, target, pingAtom)) {
        fprintf(stderr, "window 0x%lx does not list _NET_WM_PING in WM_PROTOCOLS\n", (unsigned long)target);
        return 1;
    }
    const Window own = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const Time startTime = serverTime(display, own);

    const size_t capacity = (size_t)(durationMs / intervalMs) + 2;
    double* sentAt = calloc(capacity, sizeof *sentAt);
    double* answeredAt = calloc(capacity, sizeof *answeredAt);
    if (!sentAt || !answeredAt) return 1;
    size_t sent = 0;
    const double start = nowMs();
    double nextPing = start;

    for (;;) {
        const double now = nowMs();
        if (now - start >= durationMs) break;
        if (now >= nextPing && sent < capacity) {
            XEvent ping;
            memset(&ping, 0, sizeof ping);
            ping.xclient.type = ClientMessage;
            ping.xclient.window = target;
            ping.xclient.message_type = protocolsAtom;
            ping.xclient.format = 32;
            ping.xclient.data.l[0] = (long)pingAtom;
            /* A timestamp as a window manager sends it; the ping's number
             * rides in a field the answer carries back unchanged. */
            ping.xclient.data.l[1] = (long)(startTime + (Time)(now - start));
            ping.xclient.data.l[2] = (long)target;
            ping.xclient.data.l[3] = (long)sent;
            sentAt[sent] = now;
            answeredAt[sent] = -1;
            ++sent;
            XSendEvent(display, target, False, NoEventMask, &ping);
            XFlush(display);
            nextPing += intervalMs;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case ClientMessage:
                if (event.xclient.message_type == protocolsAtom && (Atom)event.xclient.data.l[0] == pingAtom &&
                    (Window)event.xclient.data.l[2] == target) {
                    const size_t number = (size_t)event.xclient.data.l[3];
                    if (number < sent && answeredAt[number] < 0) answeredAt[number] = nowMs();
                }
                break;
            /* Standing in for the window manager: what asks to be shown or
             * moved is, as asked. */
            case MapRequest:
                XMapWindow(display, event.xmaprequest.window);
                break;
            case ConfigureRequest: {
                XWindowChanges changes;
                changes.x = event.xconfigurerequest.x;
                changes.y = event.xconfigurerequest.y;
                changes.width = event.xconfigurerequest.width;
                changes.height = event.xconfigurerequest.height;
                changes.border_width = event.xconfigurerequest.border_width;
                changes.sibling = event.xconfigurerequest.above;
                changes.stack_mode = event.xconfigurerequest.detail;
                XConfigureWindow(display, event.xconfigurerequest.window,
                                 (unsigned)event.xconfigurerequest.value_mask, &changes);
                break;
            }
            case CirculateRequest:
                if (event.xcirculaterequest.place == PlaceOnTop)
                    XRaiseWindow(display, event.xcirculaterequest.window);
                else
                    XLowerWindow(display, event.xcirculaterequest.window);
                break;
            default:
                break;
            }
        }
        XFlush(display);
        double wait = nextPing - nowMs();
        if (wait < 0) wait = 0;
        struct pollfd connection = {ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, (int)(wait + 1));
    }

    const double end = nowMs();
    double* times = calloc(sent ? sent : 1, sizeof *times);
    if (!times) return 1;
    size_t answered = 0;
    for (size_t i = 0; i < sent; ++i) {
        const int late = answeredAt[i] < 0;
        times[i] = (late ? end : answeredAt[i]) - sentAt[i];
        answered += !late;
        if (samples)
            fprintf(samples, "%.1f %.2f\n", sentAt[i] - start, late ? -1.0 : answeredAt[i] - sentAt[i]);
    }
    if (samples) fprintf(samples, "# started at %.3f ms on CLOCK_MONOTONIC\n", start);
    qsort(times, sent, sizeof *times, compareDoubles);
    printf("pings %zu answered %zu max %.1f ms p99 %.1f ms p50 %.1f ms\n", sent, answered,
           sent ? times[sent - 1] : 0.0, percentile(times, sent, 0.99), percentile(times, sent, 0.50));
    if (samples) fclose(samples);
    free(times);
    free(sentAt);
    free(answeredAt);
    XCloseDisplay(display);
    return 0;
}
