/* The least a server can do for the host's load: one thread, epoll, each connection's request
 * read whole (its head and its Content-Length) into one fixed buffer, the same answer bytes the
 * host sends written at once, then closed. The host's CPU per request is measured against this one's in the same run,
 * which tells the host's own cost from the machine's.
 * Usage: minimal_server <port> <file holding the whole answer>; prints "ready <port>". */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

enum { kMaxRequest = 65536, kMaxEvents = 256 };

/* A connection whose request did not come whole in its first reads: rare on loopback. */
struct connection {
    int fd;
    size_t length;
    char request[kMaxRequest];
};

static char *answer;
static size_t answerLength;
/* Every read lands here first: most requests are answered from it, with nothing allocated. */
static char incoming[kMaxRequest];

static char *readFile(const char *path, size_t *length) {
    FILE *file = fopen(path, "rb");
    if (!file) return NULL;
    char *bytes = malloc(1 << 20);
    *length = fread(bytes, 1, 1 << 20, file);
    fclose(file);
    return bytes;
}

/* True once the head and as many body bytes as "Content-Length" says have arrived. */
static int complete(const char *request, size_t length) {
    const char *end = memmem(request, length, "\r\n\r\n", 4);
    if (!end) return 0;
    size_t body = 0;
    for (const char *line = request; line < end;) {
        const char *next = memmem(line, (size_t)(end - line), "\r\n", 2);
        if (!next) next = end;
        if ((size_t)(next - line) > 15 && strncasecmp(line, "content-length:", 15) == 0)
            body = strtoul(line + 15, NULL, 10);
        line = next + 2;
    }
    return length >= (size_t)(end + 4 - request) + body;
}

static void answerAndClose(int fd) {
    send(fd, answer, answerLength, MSG_NOSIGNAL);
    close(fd);
}

/* Reads what has arrived of `fd`'s request into `request` (holding `*length` bytes already);
 * answers and closes once it is whole. 1 while it waits, 0 once closed. */
static int serve(int fd, char *request, size_t *length) {
    for (;;) {
        ssize_t got = recv(fd, request + *length, kMaxRequest - *length, 0);
        if (got > 0) {
            *length += (size_t)got;
            if (complete(request, *length) || *length == kMaxRequest) {
                answerAndClose(fd);
                return 0;
            }
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 1;
        close(fd);
        return 0;
    }
}

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: minimal_server <port> <answer file>\n");
        return 2;
    }
    answer = readFile(argv[2], &answerLength);
    if (!answer) {
        perror(argv[2]);
        return 1;
    }
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, SOMAXCONN) != 0) {
        perror("listen");
        return 1;
    }
    int poller = epoll_create1(0);
    struct epoll_event event = {.events = EPOLLIN, .data.ptr = NULL};
    epoll_ctl(poller, EPOLL_CTL_ADD, listener, &event);
    printf("ready %s\n", argv[1]);
    fflush(stdout);
    struct epoll_event events[kMaxEvents];
    for (;;) {
        int count = epoll_wait(poller, events, kMaxEvents, -1);
        for (int i = 0; i < count; ++i) {
            struct connection *c = events[i].data.ptr;
            if (c) {
                if (!serve(c->fd, c->request, &c->length)) free(c);
                continue;
            }
            for (;;) {
                int fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                /* A loopback client has mostly sent its request by now: read before waiting. */
                size_t length = 0;
                if (!serve(fd, incoming, &length)) continue;
                c = malloc(sizeof *c);
                c->fd = fd;
                c->length = length;
                memcpy(c->request, incoming, length);
                struct epoll_event wanted = {.events = EPOLLIN | EPOLLET, .data.ptr = c};
                epoll_ctl(poller, EPOLL_CTL_ADD, fd, &wanted);
            }
        }
    }
}
