#!/usr/bin/env bash
# The whole job on the simulated reader: a reader on a pseudo-terminal that
# COM3 is mapped to, a sample image beside it, and the tool's window (or,
# without a display, the headless front end printing its lines).
set -euo pipefail
bin=$(cd "${1:-build/bin}" && pwd)
work=$(mktemp -d /tmp/ravezo1r-demo.XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A sample image: 20000 bytes of a repeating pattern.
python3 -c "import sys; sys.stdout.buffer.write(bytes((i * 7 + 3) & 0xFF for i in range(20000)))" \
  >"$work/TVK_demo.bin"

"$bin/reader-sim" --line-rate --link "$work/COM3" >"$work/reader.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/COM3" ] && break; sleep 0.1; done
[ -e "$work/COM3" ] || { echo "reader-sim did not start:"; cat "$work/reader.log"; exit 1; }

export RAVEZO1R_COM3="$work/COM3"
echo "simulated reader on $(readlink "$work/COM3"), mapped to COM3"
echo "sample image: $work/TVK_demo.bin"
cd "$work"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  echo "press \"Load File\", pick TVK_demo.bin, then \"Auto Run\""
  "$bin/ravezo1r"
else
  # No display (a server, CI): the same window and handlers, headless.
  echo "no display: running the download headless (ravezo1r --port COM3 --file TVK_demo.bin)"
  "$bin/ravezo1r" --port COM3 --file TVK_demo.bin
fi
