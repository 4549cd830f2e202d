/*
 * Counts the processors set in this process's scheduler affinity mask.
 */
#include "options/processors.h"

#include <sched.h>

int allowedProcessors() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
    return CPU_COUNT(&allowed);
}
