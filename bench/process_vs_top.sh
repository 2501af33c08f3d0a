#!/bin/sh
# The process list's engine beside `top -b -d 1`, over the same seconds and the same 500 extra
# processes: CPU time of each (from /proc/<pid>/schedstat) and their ratio.
#   sh bench/process_vs_top.sh build [seconds] [--shown] [--window] [--churn] [--pidns]
#                                              [--as-user=NAME]
# --shown puts the main list on screen; --window also opens the process window, whose engine
# runs beside the main list's. --churn ends 50 of the 500 processes a second and starts 50 new
# ones. --pidns (as root) runs it all in a private pid namespace, where the lists and top see
# only these processes and nothing else of the machine's. --as-user=NAME (run as root) runs
# the engine and top as that normal user, so that the 500 processes are another user's, which
# it may not read.
# Touches no network: it reads /proc only, and signals only its own children.
set -eu
build=$1
secs=${2:-60}
shift 2 || shift $#
mode=""
as=""
churn=""
pidns=""
for a in "$@"; do
    case $a in
        --as-user=*) as=${a#--as-user=} ;;
        --churn) churn=1 ;;
        --pidns) pidns=1 ;;
        *) mode="$mode $a" ;;
    esac
done
if [ -n "$pidns" ] && [ -z "${PROCESS_VS_TOP_INNER:-}" ]; then
    # The script again, as the first process of a new pid namespace with its own /proc.
    args="$build $secs$mode"
    [ -n "$as" ] && args="$args --as-user=$as"
    [ -n "$churn" ] && args="$args --churn"
    # shellcheck disable=SC2086
    exec env PROCESS_VS_TOP_INNER=1 unshare --pid --fork --kill-child --mount-proc --mount \
        --propagation private -- sh "$0" $args
fi
bin=$build/bench_process
# Runs in the background job's own shell, which it replaces: $! is the program's id.
run() {
    if [ -n "$as" ]; then
        exec setpriv --reuid="$as" --regid="$(id -g "$as")" --clear-groups env HOME=/tmp "$@"
    else
        exec "$@"
    fi
}
children=""
trap 'kill $children 2>/dev/null || true' EXIT
if [ -n "$churn" ]; then
    # One program keeps the 500 (its own children) and replaces 50 of them a second.
    # Its children hold no pipe of the caller's open.
    "$bin" --churn 500 50 $((secs + 30)) </dev/null >/dev/null 2>&1 &
    children=$!
    sleep 1
else
    i=0
    while [ $i -lt 500 ]; do
        sleep 100000 &
        children="$children $!"
        i=$((i + 1))
    done
fi
cpu() { awk '{print $1}' "/proc/$1/schedstat"; }  # nanoseconds on a CPU
export QT_QPA_PLATFORM=offscreen
run "$bin" --run $((secs + 5)) $mode &
engine=$!
run top -b -d 1 >/dev/null &
topp=$!
sleep 2  # both past their start
e0=$(cpu $engine); t0=$(cpu $topp)
sleep "$secs"
e1=$(cpu $engine); t1=$(cpu $topp)
kill $engine $topp $children 2>/dev/null || true
wait 2>/dev/null || true
echo "$e0 $e1 $t0 $t1 $secs" | awk -v what="$mode${churn:+ --churn}${pidns:+ --pidns}" '{
  e = ($2 - $1) / 1e6; t = ($4 - $3) / 1e6;
  printf "%s over %d s: engine %.1f ms (%.3f%% of a core), top -b -d 1 %.1f ms (%.3f%%), engine/top %.2f\n",
         what, $5, e, e / ($5 * 10), t, t / ($5 * 10), e / t }'
