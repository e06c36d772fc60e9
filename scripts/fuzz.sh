#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ and runs them, each on a working copy of its
# saved corpus, two at a time.
#
#   scripts/fuzz.sh [-t SECONDS] [-j JOBS] [-m] [TARGET...]
#     -t  run time of each target (default 120)
#     -j  targets run at once (default 2)
#     -m  afterwards, rebuild fuzz/corpus/<target> from it and what was found:
#         the regress-* inputs and at most MAX_CORPUS (40) others that reach
#         the most code
#   TARGET: cli taskref status ... (default: all of them)
#
# Findings (crash-*, leak-*, timeout-* files) land in build-fuzz/artifacts/ and
# end the run of that target; rerun one with build-fuzz/fuzz_<target> <file>.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=120 jobs=2 merge=0
while getopts "t:j:m" opt; do
  case $opt in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    m) merge=1 ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
all_targets=$(sed -n '/^set(TOLVY_FUZZ_TARGETS/,/)/p' fuzz/CMakeLists.txt | tr -d '()' | sed 's/set\s*TOLVY_FUZZ_TARGETS//')
targets=${*:-$all_targets}

cmake -S . -B "$build_dir" -G Ninja -DTOLVY_FUZZ=ON -DTOLVY_SANITIZE=ON -DTOLVY_BUILD_TESTS=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build_dir" -j "$jobs" --target $(printf 'fuzz_%s ' $targets)
mkdir -p "$build_dir/artifacts" "$build_dir/logs"

run_one() {
  local t=$1 work="$build_dir/corpus/$1" len=()
  mkdir -p "$work" "fuzz/corpus/$t"
  # The JSON readers must be able to reach the deepest nesting the syntax
  # check admits: 10,000 levels of "[" and "]" alone take 20,000 bytes, and
  # records spends its first byte on picking the record.
  case $t in
    records | settings | workspace | credentials) len=(-max_len=32768) ;;
  esac
  # New inputs go to the working copy (the first directory); the saved corpus only seeds.
  "$build_dir/fuzz_$t" "${len[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/artifacts/$t-" "$work" "fuzz/corpus/$t" >"$build_dir/logs/$t.log" 2>&1
  local rc=$?
  local execs rate
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build_dir/logs/$t.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$build_dir/logs/$t.log")
  if [ $rc -eq 0 ]; then
    printf '%-12s ok       %10s runs  %7s/s\n' "$t" "${execs:-?}" "${rate:-?}"
  else
    printf '%-12s FINDING  exit %s, see %s\n' "$t" "$rc" "$build_dir/logs/$t.log"
  fi
  return $rc
}
export -f run_one
export build_dir seconds

status=0
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$jobs" -I{} bash -c 'run_one {}' || status=1

if [ $merge -eq 1 ]; then
  for t in $targets; do
    # The control file of a merge says what each input reaches; minimise.py
    # keeps the regress-* inputs and a few dozen that reach the most.
    scratch=$(mktemp -d)
    "$build_dir/fuzz_$t" -merge=1 -timeout=10 -merge_control_file="$scratch/control" "$scratch" \
      "fuzz/corpus/$t" "$build_dir/corpus/$t" >>"$build_dir/logs/$t.merge.log" 2>&1
    python3 fuzz/minimise.py "$scratch/control" "$scratch/kept" "${MAX_CORPUS:-40}" >"$scratch/summary"
    find "fuzz/corpus/$t" -type f -delete
    cp "$scratch/kept"/* "fuzz/corpus/$t/"
    printf '%-12s corpus: %s\n' "$t" "$(cat "$scratch/summary")"
    rm -rf "$scratch"
  done
fi
exit $status
