#pragma once

// Writes on a socket the peer has closed raise SIGPIPE; the sandbox's own threads
// keep it blocked so a vanished client costs an EPIPE, not the process. Threads
// inherit the mask, so this also covers the threads they start.

#include <pthread.h>
#include <csignal>

namespace PagvelaSandbox::Detail {

inline void BlockSigpipe() {
  sigset_t Set;
  sigemptyset(&Set);
  sigaddset(&Set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Set, nullptr);
}

}  // namespace PagvelaSandbox::Detail
