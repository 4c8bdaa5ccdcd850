#include "ending_signals.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace {

// A signal that ends the run removes the temporary file where it has a
// name, then ends the process as the signal would have.  Only the
// handler reads these, and only async-signal-safe calls touch them.
volatile std::sig_atomic_t temporary_named = 0;
char temporary_path[PATH_MAX + 64];

extern "C" void on_ending_signal(int signal)
{
    if (temporary_named)
        ::unlink(temporary_path);
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    ::sigaction(signal, &fatal, nullptr);
    // Raised again as it was first delivered, and unblocked, so that it ends
    // the process here; a fault raised by an instruction ends it on return.
    ::raise(signal);
    sigset_t only;
    ::sigemptyset(&only);
    ::sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

} // namespace

// Every signal whose default ends the process, but for SIGPIPE and SIGXFSZ,
// which are reported as write errors, and SIGKILL and SIGSTOP, which
// cannot be caught.  The faults raised by the code itself are left to the
// sanitizers where they watch.
void remove_temporary_on_signals()
{
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGABRT, SIGPWR};
#if defined(SIGSTKFLT)
    signals.push_back(SIGSTKFLT);
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    signals.insert(signals.end(), {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS});
#endif
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    ::sigfillset(&action.sa_mask); // one handler at a time
    for (const int signal : signals) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN)
            continue; // ignored by whoever started us, as with nohup
        ::sigaction(signal, &action, nullptr);
    }
}

void name_temporary(const std::string& path)
{
    temporary_named = 0;
    if (path.empty() || path.size() >= sizeof temporary_path)
        return;
    std::memcpy(temporary_path, path.c_str(), path.size() + 1);
    temporary_named = 1;
}
