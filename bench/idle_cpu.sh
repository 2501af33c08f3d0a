#!/bin/sh
# The whole program's CPU time over a stretch of idle running, as a percentage of one core.
# Run it inside a private network namespace only:
#   bench/netns-run xvfb-run -a sh bench/idle_cpu.sh build/sorvanta [seconds]
set -eu
exe=$1
secs=${2:-60}
work=$(mktemp -d)
SORVANTA_REGISTRY=$work/registry.db "$exe" >/dev/null 2>&1 &
pid=$!
sleep 5  # start-up is not idle
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
t0=$(ticks $pid)
sleep "$secs"
t1=$(ticks $pid)
hz=$(getconf CLK_TCK)
kill $pid
echo "$t0 $t1 $hz $secs" | awk '{printf "CPU over %d s idle: %.2f%% of one core (%d ticks)\n", $4, ($2-$1)/$3/$4*100, $2-$1}'
