# Sourced by the build scripts: tovanel_jobs prints how many compiles, test
# binaries or checks they run at once. TOVANEL_JOBS when it is set; else
# the number of cores, but no more than the memory available now holds at
# 2.75 GiB a job. A sanitizer compile takes up to 1.7 GiB, the packages
# whose batches take 3 (HEAVY in their CMakeLists) run fewer at once in a
# pool of their own, and the naming check beside the build reads headers
# in one clang-tidy a job, up to 1.1 GiB each. A many-core machine with
# less than 3 GiB a core would otherwise run out of memory at -j nproc.
tovanel_jobs() {
  if [[ -n "${TOVANEL_JOBS:-}" ]]; then
    echo "$TOVANEL_JOBS"
    return
  fi
  local cores mem_kib by_mem
  cores=$(nproc)
  mem_kib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo 2>/dev/null || true)
  by_mem=$((${mem_kib:-0} / (2816 * 1024)))
  ((by_mem >= 1)) || by_mem=1
  echo $((cores < by_mem ? cores : by_mem))
}
