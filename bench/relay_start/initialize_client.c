/* The least an HTTP client of the application can do: start, connect to 127.0.0.1, send one
 * initialize with the token, as the stdio relay sends it, read the answer to its end and exit.
 * The relay's first answer is measured against this one's.
 * Usage: initialize_client <port> <token> <client name>; exit status 0 for an answer with 200. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static const char body[] =
    "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{\"protocolVersion\":\"2025-06-18\","
    "\"capabilities\":{},\"clientInfo\":{\"name\":\"bench\",\"version\":\"1\"}}}";

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    char request[4096];
    int length = snprintf(request, sizeof request,
                          "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nContent-Type: application/json\r\n"
                          "Accept: application/json, text/event-stream\r\nAuthorization: Bearer %s\r\n"
                          "X-Inkwarden-Client: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n%s",
                          argv[1], argv[2], argv[3], sizeof body - 1, body);
    if (length <= 0 || (size_t)length >= sizeof request) return 2;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((unsigned short)atoi(argv[1]))};
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0) return 1;
    if (write(fd, request, (size_t)length) != length) return 1;
    char answer[65536];
    size_t got = 0;
    for (ssize_t n; (n = read(fd, answer + got, sizeof answer - 1 - got)) > 0;) got += (size_t)n;
    answer[got] = '\0';
    return strncmp(answer, "HTTP/1.1 200", 12) == 0 ? 0 : 1;
}
