# Sourced by the build scripts: tovanel_jobs prints how many compiles, test
# binaries or checks they run at once. TOVANEL_JOBS when it is set; else
# the number of cores, but no more than the memory available now holds at
# 2.25 GiB a job. Measured on a cold sanitizer build (bench/build_time.sh
# keeps each step's peak): half the compiles peak under 0.7 GiB, nine in
# ten under 1.3, the largest batch outside the HEAVY pool at 2.0 (before
# GCC collected its heap only from 1 GiB on, CMakeLists.txt: since then a
# compile peaks up to half a GiB higher, the largest ones a tenth); the
# packages whose batches take more (HEAVY in their CMakeLists) run fewer at
# once in a pool of their own, and the naming check beside the build reads
# headers in half as many clang-tidy runs (about 200 s of CPU in all, done
# in the build's first minutes; in four runs each took up to 2 GiB). A many-core
# machine with less than 3 GiB a core would otherwise run out of memory at
# -j nproc.
tovanel_jobs() {
  if [[ -n "${TOVANEL_JOBS:-}" ]]; then
    echo "$TOVANEL_JOBS"
    return
  fi
  local cores mem_kib by_mem
  cores=$(nproc)
  mem_kib=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo 2>/dev/null || true)
  by_mem=$((${mem_kib:-0} / (2304 * 1024)))
  ((by_mem >= 1)) || by_mem=1
  echo $((cores < by_mem ? cores : by_mem))
}
