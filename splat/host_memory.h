// AvailableHostBytes: how much more memory this process can take: what the system still has
// (MemAvailable), lowered by the process's address-space limit (RLIMIT_AS, as set by ulimit -v or
// prlimit --as) and by its control group's memory limit (cgroup v2 memory.max or v1
// memory.limit_in_bytes, as systemd-run -p MemoryMax sets it), less what each already counts. Where
// the system reports none of these, all of its memory. GL-free; Linux files, elsewhere the physical
// memory only.
#pragma once

double AvailableHostBytes();
