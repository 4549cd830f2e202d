#include "stopSignal.h"

#include <csignal>
#include <initializer_list>

#include "outputs/stopRequest.h"

namespace {

extern "C" void onStopSignal(int signal) { requestStop(signal); }

}  // namespace

void installStopHandler() {
    prepareStopRequests();
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // A second signal takes the default action: the run ends at once, leaving earlier files.
    // Without SA_RESTART a signal also ends a wait in open() or write() on a FIFO whose reader
    // never comes, which would otherwise hold the run until a second signal.
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int stopSignal() { return stopRequested(); }
