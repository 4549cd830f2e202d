#pragma once

// The processors this process may run on (its affinity mask, which taskset and cgroups narrow);
// 0 when the mask cannot be read.
int allowedProcessors();
