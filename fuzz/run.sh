#!/usr/bin/env bash
# Runs one harness of the fuzz preset: fuzz/run.sh NAME [SECONDS] [libFuzzer flags...]
# (default 600 seconds; later flags win, e.g. -max_len=140000 or -jobs=2 -workers=2).
# Its growing corpus and any crash go under build/fuzz/runs/NAME; the seeds stay as
# they are. One process a harness, so several can run side by side.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="$1"; seconds="${2:-600}"; shift; [ $# -gt 0 ] && shift
bin="$here/build/fuzz/fuzz/fuzz_$name"
[ -x "$bin" ] || { echo "no $bin: cmake --preset fuzz && cmake --build --preset fuzz" >&2; exit 2; }
declare -A maxlen=([json]=4096 [hub_client]=8192 [hub_server]=8192 [backend_request]=4096
                   [backend_reply]=8192 [store]=4096 [zip]=65536 [strings]=4096 [templates]=8192
                   [styled_text]=2048)
declare -A dict=([hub_client]=hub [hub_server]=hub [json]=json [backend_request]=backend
                 [backend_reply]=reply [store]=json [zip]=zip [strings]=strings [templates]=json [styled_text]=html)
run="$here/build/fuzz/runs/$name"
tmp="$run/tmp"; [ -w /dev/shm ] && tmp="/dev/shm/kexfuzz-$name"
mkdir -p "$run/corpus" "$tmp"
cd "$run"
args=(-max_total_time="$seconds" -max_len="${maxlen[$name]:-4096}" -timeout=10 -rss_limit_mb=2048
      -print_final_stats=1 -artifact_prefix="$run/")
[ -n "${dict[$name]:-}" ] && args+=(-dict="$here/fuzz/dict/${dict[$name]}.dict")
# Scratch files on memory: the store, zip and language harnesses write a file per input.
TMPDIR="$tmp" exec "$bin" "${args[@]}" "$@" "$run/corpus" "$here/fuzz/corpus/$name"
