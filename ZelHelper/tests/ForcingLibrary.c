/* Code an attacker loads into the helper's allowed client through the
 * dynamic loader's preload variable. Run inside the program named by
 * ZEL_TEST_PRELOAD_TARGET, it connects to ZEL_TEST_PRELOAD_SOCKET, waits for
 * the helper's greeting, writes the frames of ZEL_TEST_PRELOAD_FRAMES (hex;
 * the last a ping request) vouching for its process's effective group, and
 * reports on standard error whether the ping was answered. The connection
 * stays open for the life of the process, so the fans stay as it set them. */
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int readAll(int fd, unsigned char* into, size_t size) {
    while (size > 0) {
        const ssize_t n = read(fd, into, size);
        if (n <= 0) return 0;
        into += n;
        size -= (size_t)n;
    }
    return 1;
}

/* Skips one whole frame; its kind byte, or -1. */
static int skipFrame(int fd) {
    unsigned char prefix[4], body[4096];
    if (!readAll(fd, prefix, 4)) return -1;
    const uint32_t length = prefix[0] | prefix[1] << 8 | prefix[2] << 16 | (uint32_t)prefix[3] << 24;
    if (length == 0 || length > sizeof body || !readAll(fd, body, length)) return -1;
    return body[0];
}

__attribute__((constructor)) static void forceTheFans(void) {
    const char* path = getenv("ZEL_TEST_PRELOAD_SOCKET");
    const char* target = getenv("ZEL_TEST_PRELOAD_TARGET");
    const char* frames = getenv("ZEL_TEST_PRELOAD_FRAMES");
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (!path || !target || !frames || n <= 0) return;
    exe[n] = 0;
    if (strcmp(exe, target) != 0) return;

    size_t size = strlen(frames) / 2;
    unsigned char* bytes = malloc(size);
    for (size_t i = 0; i < size; ++i) sscanf(frames + 2 * i, "%2hhx", &bytes[i]);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un address = {.sun_family = AF_UNIX};
    strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    int answered = 0;
    if (connect(fd, (struct sockaddr*)&address, sizeof address) == 0 && skipFrame(fd) == 4) {
        struct ucred credentials = {getpid(), geteuid(), getegid()};
        union {
            struct cmsghdr header;
            char space[CMSG_SPACE(sizeof credentials)];
        } control;
        memset(&control, 0, sizeof control);
        struct iovec part = {bytes, size};
        struct msghdr message = {.msg_iov = &part, .msg_iovlen = 1, .msg_control = &control,
                                 .msg_controllen = sizeof control};
        struct cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        c->cmsg_len = CMSG_LEN(sizeof credentials);
        memcpy(CMSG_DATA(c), &credentials, sizeof credentials);
        answered = sendmsg(fd, &message, MSG_NOSIGNAL) == (ssize_t)size && skipFrame(fd) == 3;
    }
    fprintf(stderr, "preloaded: %s\n", answered ? "answered" : "refused");
    if (!answered) close(fd);
    free(bytes);
}
