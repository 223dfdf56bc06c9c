/*
 * Blocks signals other than faults in the calling thread only, then puts back the mask it found,
 * so holders nest.
 */
#include "rtl/signals.h"

#include <pthread.h>

#include <initializer_list>

namespace rtl {

SignalsHeld::SignalsHeld()
{
    sigset_t held;
    sigfillset(&held);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&held, fault);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace rtl
