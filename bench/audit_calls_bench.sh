#!/usr/bin/env bash
# What the audit trail costs a small call: FileExists of a missing name (not audited) and
# DeleteFile of a missing name (audited: one entry each, to the journal where one runs), one
# connection per call from 16 clients, alternating rounds against one vantryd. Each line shows
# both rates and their ratio; the last line the medians.
#
#   bench/audit_calls_bench.sh [BUILD_DIR]   (default: build; needs vantryd and bench/vantry-*)
#
# Environment: ROUNDS (5), SECONDS_PER_RUN (3), CLIENTS (16).
set -euo pipefail
. "$(dirname "$0")/lib.sh"

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$root/build}")
rounds=${ROUNDS:-5}
seconds=${SECONDS_PER_RUN:-3}
clients=${CLIENTS:-16}

work=$(mktemp -d /tmp/vantry-audit-calls-XXXXXX)
pids=()
trap 'stop_and_remove "$work"' EXIT
mkdir -p "$work/home" "$work/data"
printf '[Drives]\r\nD=%s\r\n' "$work/data" >"$work/home/Vantry.ini"
start_vantryd "$build/vantryd" "$work/home"
pids+=("$VANTRYD_PID")
"$build/bench/vantry-call" --write-request "$work/plain" FileExists 'D:\nothere.fbk'
"$build/bench/vantry-call" --write-request "$work/audited" DeleteFile 'D:\nothere.fbk'

rate() {
  local out
  out=$("$build/bench/vantry-load" --clients "$clients" --seconds "$seconds" \
    --port "$VANTRYD_PORT" --request-file "$work/$1")
  grep -q ' errors=0$' <<<"$out" || { echo "calls failed: $out" >&2; exit 1; }
  sed -n 's/^calls_per_s=\([0-9]*\).*/\1/p' <<<"$out"
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

journal=$([ -S /run/systemd/journal/socket ] && echo "a journal runs" || echo "no journal runs")
echo "FileExists (not audited) and DeleteFile (audited) of a missing name, $clients clients," \
  "$seconds s per run, $rounds alternating rounds, $journal, $(nproc) cores," \
  "load average $(cut -d' ' -f1 /proc/loadavg)"
a=() d=() r=()
for round in $(seq "$rounds"); do
  for kind in $([ $((round % 2)) = 1 ] && echo plain audited || echo audited plain); do
    if [ "$kind" = plain ]; then a+=("$(rate plain)"); else d+=("$(rate audited)"); fi
  done
  r+=("$(ratio "${d[-1]}" "${a[-1]}")")
  printf 'round %d: FileExists %6d calls/s   DeleteFile %6d calls/s   ratio %s\n' \
    "$round" "${a[-1]}" "${d[-1]}" "${r[-1]}"
done
printf 'median:  FileExists %6d calls/s   DeleteFile %6d calls/s   ratio %s\n' \
  "$(median "${a[@]}")" "$(median "${d[@]}")" "$(median "${r[@]}")"
