// A process whose main thread ends while other threads of it run on: the kernel then shows the
// process as a zombie ("Z"), though it lives until those threads end. It starts N threads (its
// argument, 1 when none) and reads its input: "t" ends the first of them, "m" or the input's
// end ends the main thread.

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <pthread.h>
#include <unistd.h>

namespace {

void* runOn(void*)
{
    for (;;)
        ::pause();
    return nullptr;
}

void* runUntilTold(void*)
{
    sigset_t told;
    sigemptyset(&told);
    sigaddset(&told, SIGUSR1);
    int sig = 0;
    ::sigwait(&told, &sig);
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    // Only the first thread takes the signal that ends it, when it waits for it.
    sigset_t told;
    sigemptyset(&told);
    sigaddset(&told, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &told, nullptr);
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    pthread_t first{};
    for (int i = 0; i < threads; ++i) {
        pthread_t t;
        if (::pthread_create(&t, nullptr, i == 0 ? runUntilTold : runOn, nullptr) != 0)
            return 1;
        if (i == 0)
            first = t;
    }
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || c == 'm')
            break;
        if (c == 't')
            ::pthread_kill(first, SIGUSR1);
    }
    ::pthread_exit(nullptr);
}
