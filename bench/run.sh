#!/usr/bin/env bash
# Benchmark of the headless download against the simulated reader: a 256 KiB
# image on an instant pseudo-terminal and on an emulated 19200-baud line.
# Prints one table (figure, limit, PASS/FAIL); exits non-zero only when a run
# failed outright (tool error, missing "Download Complete", wrong bytes).
# Each of the two line-rate runs takes about two and a half minutes; the
# several-readers section (16 readers at once and one lone download, 256 KiB
# each, at line rate, then the line's floor) about seven minutes.
#
#   bench/run.sh [BIN_DIR] [--pinned-only | --window-only | --station-only | --swaps-only | --service-only |
#                 --database-only]
#       BIN_DIR holds ravezo1r, reader-sim and wire-replay (default build/bin);
#       --pinned-only skips the free-running line-rate run; --window-only runs
#       only the station window's (16 tiles while 16 downloads run);
#       --station-only only the several-readers section; --swaps-only only
#       the units swapped at four fixtures (about two minutes); --service-only
#       only the network service's (16 readers without its clients, then with
#       them, and one lone download: about eight minutes); --database-only
#       only the database's (16 readers sending to a PostgreSQL server of its
#       own, up, then stopped for the middle third: about eight minutes).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin_dir=build/bin
extra=()
for arg in "$@"; do
  case "$arg" in
    --pinned-only|--window-only|--station-only|--swaps-only|--service-only|--database-only) extra+=("$arg") ;;
    *) bin_dir=$arg ;;
  esac
done
bin=$(cd "$bin_dir" && pwd)
for exe in ravezo1r reader-sim wire-replay; do
  [ -x "$bin/$exe" ] || { echo "bench: no $bin/$exe (make build first)" >&2; exit 2; }
done
work=$(mktemp -d /tmp/ravezo1r-bench.XXXXXX)
bench_pid=""

cleanup() {
  trap - EXIT INT TERM
  if [ -n "$bench_pid" ] && kill -0 "$bench_pid" 2>/dev/null; then
    kill -TERM "$bench_pid" 2>/dev/null || true
    wait "$bench_pid" 2>/dev/null || true
  fi
  # bench.py records every process it starts in $work/pids and stops them
  # itself; this only catches what a killed bench.py left behind, and only
  # processes that still run one of our programs.
  if [ -f "$work/pids" ]; then
    while read -r pid; do
      if [ -r "/proc/$pid/cmdline" ] &&
         tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -e "$bin/reader-sim" -e "$bin/ravezo1r" -e "$bin/wire-replay"; then
        kill -TERM "$pid" 2>/dev/null || true
      fi
    done <"$work/pids"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM

# In the background and waited for, so that a signal to this script runs the
# trap at once rather than after the bench ends.
python3 -B "$here/bench.py" --bin "$bin" --work "$work" "${extra[@]}" &
bench_pid=$!
set +e
wait "$bench_pid"
rc=$?
set -e
bench_pid=""
exit "$rc"
