#!/bin/sh
# The sandbox of the process tests, run from a folder under /tmp whose path holds blanks, as a
# clone there runs it: the program and the folder it starts in stay reachable, read-only; /tmp
# is fresh and its own; nothing else of the old /tmp shows. Exit 77 (skipped) where the
# namespaces cannot be made.
set -eu
wrap=$(cd "$(dirname "$0")" && pwd -P)/sandbox-wrap
top=$(mktemp -d "/tmp/sandbox wrap.XXXXXX")
trap 'rm -rf "$top"' EXIT
mkdir "$top/work here" "$top/build dir"
echo secret >"$top/beside"
echo fixture >"$top/build dir/fixture"
cat >"$top/build dir/a probe" <<'EOF'
#!/bin/sh
echo "sandbox=${SORVANTA_SANDBOX:-}"
echo "pwd=$(pwd)"
echo "fixture=$(cat "$(dirname "$0")/fixture")"
touch "$(dirname "$0")/written" 2>/dev/null && echo "build dir writable"
touch written 2>/dev/null && echo "work dir writable"
mine="/tmp/$(basename "$(dirname "$(dirname "$0")")").probe"
echo own >"$mine" && echo "tmp=$(cat "$mine")"
[ -e "$(dirname "$0")/../beside" ] && echo "old tmp shows"
echo "tmp holds: $(ls -A /tmp | tr '\n' '|')"
EOF
chmod +x "$top/build dir/a probe"

out=$(cd "$top/work here" && sh "$wrap" "$top/build dir/a probe" 2>&1) || {
  printf 'sandbox-wrap failed:\n%s\n' "$out"
  exit 1
}
printf '%s\n' "$out"
case "$out" in *"sandbox=1"*) ;; *) echo "no private namespaces here: skipped"; exit 77 ;; esac

want="sandbox=1
pwd=$top/work here
fixture=fixture
tmp=own
tmp holds: $(basename "$top")|$(basename "$top").probe|"
[ "$out" = "$want" ] || { printf 'expected:\n%s\n' "$want"; exit 1; }
# What the program wrote to its /tmp stayed there.
[ ! -e "$top.probe" ] || { echo "the program's /tmp was the machine's"; exit 1; }
