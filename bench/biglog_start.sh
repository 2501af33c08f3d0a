#!/bin/sh
# Start-up of the whole program with a large activity log (default 1 GB, about 16 M records),
# measured beside `wc -l` on the same file in the same run: time to the main window, resident
# memory while the log is indexed and after, and the time the index takes.
#
# Needs a release build in build/ (cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
# -DSORVANTA_TESTS=OFF && cmake --build build). The program judges connections, so run it in a
# private network namespace, from the repository's root:
#   bench/netns-run xvfb-run -a sh bench/biglog_start.sh [SIZE_MB]
set -eu
MB=${1:-1024}
DIR=$(mktemp -d /tmp/sorvanta-biglog.XXXXXX)
trap 'rm -rf "$DIR"' EXIT
cp build/sorvanta "$DIR/"
for f in build/ombrix.dll build/VIDAR.dll; do [ -f "$f" ] && cp "$f" "$DIR/"; done
python3 bench/make_biglog.py "$DIR/VZlog.log" "$MB"
export SORVANTA_REGISTRY="$DIR/registry.db"
LOG="$DIR/VZlog.log"
cat "$LOG" > /dev/null  # both read it from the page cache

now() { date +%s%N; }
ms() { echo $(( ($2 - $1) / 1000000 )); }
rss() { awk '/^VmRSS/ {print int($2/1024)}' /proc/"$1"/status; }
hwm() { awk '/^VmHWM/ {print int($2/1024)}' /proc/"$1"/status; }

t0=$(now); lines=$(wc -l < "$LOG"); t1=$(now)
wc_ms=$(ms "$t0" "$t1")

# The splash window has the same title; the main window is the wide one.
main_window_shown() {
  for id in $(xdotool search --onlyvisible --name "Sorvanta 正式版" 2>/dev/null); do
    w=$(xdotool getwindowgeometry "$id" | awk '/Geometry/ {split($2, g, "x"); print g[1]}')
    [ "${w:-0}" -gt 600 ] && return 0
  done
  return 1
}

# Starts the program with the log as it is; sets main_ms (to the main window shown), idle_ms
# (until the process stops working: the index is done), rss_main, rss_done and peak (MB).
run_program() {
  t0=$(now)
  "$DIR/sorvanta" 2>/dev/null &
  pid=$!
  until main_window_shown; do
    kill -0 "$pid" 2>/dev/null || { echo "the program ended"; exit 1; }
    sleep 0.02
  done
  t1=$(now)
  main_ms=$(ms "$t0" "$t1")
  rss_main=$(rss "$pid")
  prev=$(awk '{print $14+$15}' /proc/"$pid"/stat)
  while :; do
    sleep 0.5
    cpu=$(awk '{print $14+$15}' /proc/"$pid"/stat)
    [ $((cpu - prev)) -lt 10 ] && break  # under a fifth of a core: the timers alone
    prev=$cpu
  done
  idle_ms=$(ms "$t0" "$(now)")
  rss_done=$(rss "$pid"); peak=$(hwm "$pid")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -f "$DIR/registry.db"*
}

mv "$LOG" "$LOG.big"; : > "$LOG"
run_program
e_main=$main_ms; e_idle=$idle_ms; e_rss=$rss_done; e_peak=$peak
mv "$LOG.big" "$LOG"
run_program

ratio() { awk "BEGIN{printf \"%.2f\", $1/$2}"; }
echo "log: $MB MB, $lines records; wc -l on it: $wc_ms ms"
echo "                         empty log   this log   ratio to wc -l"
echo "to the main window (ms)  $e_main        $main_ms        $(ratio "$main_ms" "$wc_ms")"
echo "until idle (ms)          $e_idle        $idle_ms        $(ratio "$idle_ms" "$wc_ms")   (0.5 s sampling)"
echo "resident at main (MB)    -           $rss_main"
echo "resident after (MB)      $e_rss          $rss_done"
echo "peak resident (MB)       $e_peak          $peak"
echo "resident growth per record: $(awk "BEGIN{printf \"%.2f\", ($rss_done-$e_rss)*1048576/$lines}") bytes"
