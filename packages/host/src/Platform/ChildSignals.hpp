#pragma once
// Children start with default signal handling and nothing blocked, whatever
// this process ignores (SIGPIPE) or blocks on its threads.
#include <csignal>

#include <spawn.h>

namespace nuvik::host::ChildSignals {

// Sets the attributes' default-signal set and mask; the caller adds
// POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK to its flags.
inline void setDefaults(posix_spawnattr_t& attributes) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
}

}  // namespace nuvik::host::ChildSignals
