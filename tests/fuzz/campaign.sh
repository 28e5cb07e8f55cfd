#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A long fuzzing campaign for one libFuzzer target, counted in processor time
# so that it can share a busy machine (it runs at the lowest priority):
#
#   campaign.sh <target> <cpu seconds> [extra libFuzzer options]
#
# e.g. tests/fuzz/campaign.sh zip-reader 3600. The fuzz build must exist
# (scripts/build.sh --fuzz). The target runs on a copy of its seed corpus
# until it has used the given processor time, then the inputs it found that
# reach new code are merged into tests/fuzz/corpus/<target>/, ready to be
# committed. Findings are kept in build/fuzz/findings/<target>/. Prints the
# processor and wall time, the executions and the corpus growth; exits 1
# when the target crashed, hung or ran out of memory.
set -u
# The whole script is one function, read before it runs: bash reads a
# script as it goes, so an edit to this file would otherwise break a
# campaign that is running it.
campaign() {
  cd "$(dirname "$0")/../.."
  ROOT=$(pwd)
  target=$1
  cpu_limit=$2
  shift 2
  fuzzer=$ROOT/build/fuzz/tests/fuzz/fuzz-$target
  seeds=$ROOT/tests/fuzz/corpus/$target
  if [ ! -x "$fuzzer" ]; then
    echo "fuzz target $fuzzer is missing: build it with scripts/build.sh --fuzz" >&2
    exit 2
  fi
  work=$(mktemp -d "${TMPDIR:-/tmp}/daveri-campaign-$target.XXXXXX")
  findings=$ROOT/build/fuzz/findings/$target
  mkdir -p "$work/corpus" "$findings"
  cp -r "$seeds"/. "$work/corpus/"
  before=$(ls "$seeds" | wc -l)
  log=$work/fuzz.log
  start=$(date +%s)

  # The time limit per input is wall-clock time: at the lowest priority on a
  # busy machine an input may wait long for a processor.
  nice -n 19 "$fuzzer" -rss_limit_mb=4096 -timeout=300 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$@" "$work/corpus" >"$log" 2>&1 &
  pid=$!
  ticks=$(getconf CLK_TCK)
  cpu=0
  while kill -0 "$pid" 2>/dev/null; do
    sleep 5
    # utime + stime of the fuzzer, in clock ticks (fields 14 and 15).
    if stat=$(cat "/proc/$pid/stat" 2>/dev/null); then
      set -- ${stat##*) }
      cpu=$(( (${12} + ${13}) / ticks ))
    fi
    if [ "$cpu" -ge "$cpu_limit" ]; then
      kill -INT "$pid"
      break
    fi
  done
  wait "$pid"
  rc=$?
  wall=$(( $(date +%s) - start ))

  # A run stopped by its time limit ends with the interrupt's exit code; any
  # other non-zero code is a finding.
  status=ok
  if [ "$cpu" -lt "$cpu_limit" ] && [ $rc -ne 0 ]; then
    status="finding (exit code $rc), see $findings and $log"
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  if [ -z "$execs" ]; then
    execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  fi

  # Keep only what reaches new code: merge into the seed corpus.
  "$fuzzer" -merge=1 -rss_limit_mb=4096 -timeout=300 -max_len=65536 -artifact_prefix="$findings/" "$seeds" "$work/corpus" >"$work/merge.log" 2>&1
  after=$(ls "$seeds" | wc -l)
  echo "$target: $cpu s processor time, $wall s wall, ${execs:-?} executions, corpus $before -> $after files: $status"
  tail -5 "$log" | sed 's/^/  /'
  if [ "$status" != ok ]; then
    exit 1
  fi
  rm -rf "$work"
}
campaign "$@"
exit $?
