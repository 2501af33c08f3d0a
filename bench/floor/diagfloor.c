/* The floor of the connection poll: what any program that lists this machine's TCP connections
 * four times a second through netlink cannot avoid, and nothing more. Every quarter second it
 * asks the kernel for one NETLINK_SOCK_DIAG dump of IPv4 and IPv6 TCP sockets (the same request
 * and states as Sorvanta's poll), reads every row and throws it away.
 *
 *   diagfloor [-2] [-k PORT]
 *     -2       two dumps a turn, one per family, instead of the single walk of both
 *     -k PORT  also cuts (SOCK_DESTROY) every row whose remote port is PORT, for time-to-cut
 *              comparisons; refuses to run unless lo is the only interface (a private network
 *              namespace), and needs CAP_NET_ADMIN there
 *
 * Runs until SIGTERM or SIGINT; then prints on standard error how many dumps it made and how
 * many rows the last one had. Build: cc -O2 -o diagfloor diagfloor.c (or the build's target
 * `diagfloor`). */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

/* Every TCP state but the unused 0, up to NEW_SYN_RECV (12). */
#define STATES ((((unsigned)1 << 13) - 1) & ~1u)

static volatile sig_atomic_t stop;
static unsigned seq;
static long cutPort = -1;

static void onSignal(int sig)
{
    (void)sig;
    stop = 1;
}

/* lo alone: /proc/net/dev has two header lines and one line per interface. */
static int onlyLoopback(void)
{
    FILE *f = fopen("/proc/net/dev", "r");
    if (!f)
        return 0;
    char line[512];
    int interfaces = 0, lo = 0;
    while (fgets(line, sizeof line, f)) {
        char *colon = strchr(line, ':');
        if (!colon)
            continue;
        ++interfaces;
        char *name = line;
        while (*name == ' ')
            ++name;
        if (colon - name == 2 && strncmp(name, "lo", 2) == 0)
            lo = 1;
    }
    fclose(f);
    return interfaces == 1 && lo;
}

static int openDiag(void)
{
    return socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
}

struct diagRequest {
    struct nlmsghdr h;
    struct inet_diag_req_v2 r;
};

static void fillRequest(struct diagRequest *q, int type, int flags, int family, unsigned states)
{
    memset(q, 0, sizeof *q);
    q->h.nlmsg_len = sizeof *q;
    q->h.nlmsg_type = (unsigned short)type;
    q->h.nlmsg_flags = (unsigned short)flags;
    q->h.nlmsg_seq = ++seq;
    q->r.sdiag_family = (unsigned char)family;
    q->r.sdiag_protocol = IPPROTO_TCP;
    q->r.idiag_states = states;
}

static int sendDump(int fd, int family)
{
    if (family == AF_UNSPEC) {
        /* The older request form: the only one that walks both families at once. */
        struct {
            struct nlmsghdr h;
            struct inet_diag_req r;
        } q;
        memset(&q, 0, sizeof q);
        q.h.nlmsg_len = sizeof q;
        q.h.nlmsg_type = TCPDIAG_GETSOCK;
        q.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        q.h.nlmsg_seq = ++seq;
        q.r.idiag_family = AF_UNSPEC;
        q.r.idiag_states = STATES;
        return send(fd, &q, sizeof q, 0) == (ssize_t)sizeof q ? 0 : -1;
    }
    struct diagRequest q;
    fillRequest(&q, SOCK_DIAG_BY_FAMILY, NLM_F_REQUEST | NLM_F_DUMP, family, STATES);
    return send(fd, &q, sizeof q, 0) == (ssize_t)sizeof q ? 0 : -1;
}

/* Asks the kernel to destroy one socket and waits for its answer, as a cut that must know
 * whether it took would. On a socket of its own, so that no answer mixes into the dump. */
static void destroy(int fd, const struct inet_diag_msg *m)
{
    struct diagRequest q;
    fillRequest(&q, SOCK_DESTROY, NLM_F_REQUEST | NLM_F_ACK, m->idiag_family, ~0u);
    q.r.id = m->id;
    if (send(fd, &q, sizeof q, 0) != (ssize_t)sizeof q)
        return;
    char ack[512];
    while (recv(fd, ack, sizeof ack, 0) < 0 && errno == EINTR)
        ;
}

/* One dump read to its end; the number of rows, or -1. Rows to cut are kept in `cut`. */
static long readDump(int fd, struct inet_diag_msg *cut, long *ncut, long room)
{
    static char buf[64 * 1024];
    long rows = 0;
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        int len = (int)n;
        for (struct nlmsghdr *h = (struct nlmsghdr *)buf; NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_seq != seq)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return rows;
            if (h->nlmsg_type == NLMSG_ERROR)
                return -1;
            if (h->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg)))
                continue;
            const struct inet_diag_msg *m = NLMSG_DATA(h);
            ++rows;
            if (cutPort >= 0 && ntohs(m->id.idiag_dport) == cutPort && *ncut < room)
                cut[(*ncut)++] = *m;
        }
    }
}

int main(int argc, char **argv)
{
    int perFamily = 0;
    for (int opt; (opt = getopt(argc, argv, "2k:")) != -1;) {
        if (opt == '2') {
            perFamily = 1;
        } else if (opt == 'k') {
            char *end;
            cutPort = strtol(optarg, &end, 10);
            if (*end || cutPort < 1 || cutPort > 65535) {
                fprintf(stderr, "diagfloor: no port: %s\n", optarg);
                return 2;
            }
        } else {
            fprintf(stderr, "usage: diagfloor [-2] [-k PORT]\n");
            return 2;
        }
    }
    if (cutPort >= 0 && !onlyLoopback()) {
        fprintf(stderr, "diagfloor: refusing to cut: this namespace has interfaces besides lo\n");
        return 1;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    static struct inet_diag_msg cut[4096];
    int fd = openDiag();
    int cutFd = cutPort >= 0 ? openDiag() : -1;
    if (fd < 0 || (cutPort >= 0 && cutFd < 0)) {
        perror("diagfloor: netlink");
        return 1;
    }
    long dumps = 0, last = 0;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop) {
        long ncut = 0, rows = 0;
        const int families[2][2] = {{AF_UNSPEC, -1}, {AF_INET, AF_INET6}};
        for (int i = 0; i < 2; ++i) {
            const int family = families[perFamily][i];
            if (family < 0)
                break;
            long got = -1;
            if (sendDump(fd, family) == 0)
                got = readDump(fd, cut, &ncut, (long)(sizeof cut / sizeof cut[0]));
            if (got < 0) {
                /* A dump cut short leaves its rest in the socket: start on a fresh one. */
                close(fd);
                fd = openDiag();
                if (fd < 0) {
                    perror("diagfloor: netlink");
                    return 1;
                }
                got = 0;
            }
            rows += got;
        }
        for (long i = 0; i < ncut; ++i)
            destroy(cutFd, &cut[i]);
        ++dumps;
        last = rows;
        /* Four turns a second on a fixed schedule, however long a turn took. */
        next.tv_nsec += 250000000L;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        while (!stop && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR)
            ;
    }
    fprintf(stderr, "diagfloor: %ld dumps, %ld rows in the last\n", dumps, last);
    return 0;
}
