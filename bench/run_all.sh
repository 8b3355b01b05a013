#!/usr/bin/env bash
# Runs every measurement of docs/performance.md and prints the table of
# ratios: the measuring game server against the floor client and the bot
# (reaction, idle, flood), the handoff benchmark, and the decoding and
# decision benchmarks (flyWild's, and hawk's beside it, printed as measured).
# Builds what it runs first (the release preset).
#
#   bench/run_all.sh [--quick] [--out DIR] [--build DIR]
#
# --quick  a short run to see that everything works (figures are rough)
# --out    where raw outputs, reaction samples and the plot go
#          (default build/perf-results)
# --build  the release build directory (default build/release)
# --log    where the bot's log goes (default /dev/null, which costs what a
#          terminal does; a file adds a real sync per skipped state)
# --before another flyWild binary (an older build) to measure in the same
#          run, in alternating blocks; the table gains its columns
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/release"
out="$root/build/perf-results"
quick=0
log=/dev/null
before=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --out) out=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --log) log=$2; shift 2 ;;
    --before) before=$2; shift 2 ;;
    *) echo "usage: $0 [--quick] [--out DIR] [--build DIR] [--log FILE] [--before BINARY]" >&2; exit 2 ;;
  esac
done
mkdir -p "$out"
out=$(cd "$out" && pwd)

bash "$root/scripts/deps.sh" gnuplot-nox
if [[ ! -f "$build/build.ninja" ]]; then
  (cd "$root" && cmake --preset release -B "$build" >/dev/null)
fi
if ! ninja -C "$build" flyWild floorclient sameworkclient gameserver handoff_bench parse_bench decision_bench hawk_bench \
    >"$out/build.log" 2>&1; then
  cat "$out/build.log" >&2
  exit 1
fi

if [[ $quick -eq 1 ]]; then
  server_args=(--rounds 500 --warmup 100 --blocks 4 --idle-ms 1000 --flood-ms 1000 --flood-repeats 1)
  bench_args=(--benchmark_min_time=0.1 --benchmark_repetitions=2)
else
  server_args=(--rounds 5000 --warmup 500 --blocks 100 --idle-ms 5000 --flood-ms 5000 --flood-repeats 2)
  bench_args=(--benchmark_min_time=1 --benchmark_repetitions=5)
fi
bench_args+=(--benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
             --benchmark_format=csv)

bots=(--bot "$build/examples/flyWild/flyWild -wandl 1 -wandr 1 -thrust 0" --bot-stderr "$log")
before_label=""
if [[ -n $before ]]; then
  [[ -x $before ]] || { echo "--before: $before is not an executable" >&2; exit 2; }
  bots+=(--bot "$before -wandl 1 -wandr 1 -thrust 0" --bot-stderr "$log")
  # The measuring server labels a client with its program's file name, and
  # a second one of the same name with a suffix.
  before_label=$(basename "$before")
  [[ $before_label == flyWild ]] && before_label=flyWild_2
fi
# The same-work floor comes after the older build, whose label counts the
# bots of its program's name before it.
bots+=(--bot "$build/bench/harness/sameworkclient -wandl 1 -wandr 1 -thrust 0" --bot-stderr "$log")
echo "== gameserver (reaction, idle, flood), flyWild against floorclient" >&2
"$build/bench/harness/gameserver" \
  --floor "$build/bench/harness/floorclient" "${bots[@]}" \
  --samples-dir "$out" "${server_args[@]}" \
  | tee "$out/gameserver.txt" >&2

for bench in handoff_bench parse_bench decision_bench hawk_bench; do
  echo "== $bench" >&2
  if ! "$build/bench/$bench" "${bench_args[@]}" 2>"$out/$bench.err" >"$out/$bench.csv"; then
    echo "$bench failed; its rows are missing from the table (see $out/$bench.err)" >&2
  fi
  cat "$out/$bench.csv" >&2
done

if command -v gnuplot >/dev/null; then
  gnuplot -e "dir='$out'; before='$before_label'" "$root/bench/plot_reaction.gp"
  echo "plot: $out/reaction.png" >&2
fi

{
  echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(uname -sr)"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
} | tee "$out/table.md"

awk -F'[ ]' -v before="$before_label" '
  function field(line, key,    n, parts, i, kv) {
    n = split(line, parts, " ")
    for (i = 1; i <= n; i++) {
      split(parts[i], kv, "=")
      if (kv[1] == key) return kv[2]
    }
    return ""
  }
  # One row: the measured figure and its ratio, with the older build in
  # columns of its own when it was measured.
  function row(what, goal, now, then, floor, r, rthen) {
    if (before == "") printf "| %s | %s | %s | %s | %s |\n", what, goal, now, floor, r
    else printf "| %s | %s | %s | %s | %s | %s | %s |\n", what, goal, then, now, floor, rthen, r
  }
  /^ratio / { ratio[field($0, "name") "/" field($0, "shape") "/" field($0, "client")] = field($0, "value") }
  /^reaction / { reaction[field($0, "shape") "/" field($0, "client")] = $0 }
  /^idle / { idle[field($0, "when") "/" field($0, "client")] = $0 }
  /^flood / { flood[field($0, "shape") "/" field($0, "client")] = $0 }
  END {
    small = "ships10_missiles50"; large = "ships100_missiles1000"
    if (before == "") {
      print "| what | goal | measured | floor | ratio |"
      print "|---|---|---|---|---|"
    } else {
      print "| what | goal | before | measured | floor | ratio before | ratio |"
      print "|---|---|---|---|---|---|---|"
    }
    for (s = 0; s < 2; s++) {
      shape = s == 0 ? small : large
      b = reaction[shape "/flyWild"]; f = reaction[shape "/floorclient"]; o = reaction[shape "/" before]
      if (b == "") continue
      row("reaction p50, " shape, s == 0 ? "<= 2" : "-", field(b, "p50_us") " us", field(o, "p50_us") " us", field(f, "p50_us") " us", ratio["reaction_p50/" shape "/flyWild"], ratio["reaction_p50/" shape "/" before])
      row("reaction p99, " shape, s == 0 ? "<= 2.5" : "-", field(b, "p99_us") " us", field(o, "p99_us") " us", field(f, "p99_us") " us", ratio["reaction_p99/" shape "/flyWild"], ratio["reaction_p99/" shape "/" before])
      row("reaction p90 / max, " shape, "-", field(b, "p90_us") " / " field(b, "max_us") " us", field(o, "p90_us") " / " field(o, "max_us") " us", field(f, "p90_us") " / " field(f, "max_us") " us", "", "")
      row("CPU time per answered state, " shape, s == 0 ? "<= 3" : "-", field(b, "cpu_us_per_state") " us", field(o, "cpu_us_per_state") " us", field(f, "cpu_us_per_state") " us", ratio["reaction_cpu/" shape "/flyWild"], ratio["reaction_cpu/" shape "/" before])
      row("context switches per answered state, " shape, "-", field(b, "switches_per_state"), field(o, "switches_per_state"), field(f, "switches_per_state"), "", "")
    }
    for (w = 0; w < 2; w++) {
      when = w == 0 ? "registered" : "after_states"
      b = idle[when "/flyWild"]; f = idle[when "/floorclient"]; o = idle[when "/" before]
      if (b == "") continue
      row("idle CPU over " field(b, "seconds") " s (" when ")", "< 0.5 %", field(b, "cpu_percent") " %", field(o, "cpu_percent") " %", field(f, "cpu_percent") " %", "", "")
      row("idle context switches per s (" when ")", "0", field(b, "switches_per_s"), field(o, "switches_per_s"), field(f, "switches_per_s"), "", "")
      row("idle resident memory (" when ")", "-", field(b, "rss_kb") " kB", field(o, "rss_kb") " kB", field(f, "rss_kb") " kB", "", "")
    }
    for (s = 0; s < 2; s++) {
      shape = s == 0 ? small : large
      b = flood[shape "/flyWild"]; f = flood[shape "/floorclient"]; o = flood[shape "/" before]
      if (b == "") continue
      row("flood, time to answer the final state, " shape, "<= 2", field(b, "final_answer_us") " us", field(o, "final_answer_us") " us", field(f, "final_answer_us") " us", ratio["flood_final_answer/" shape "/flyWild"], ratio["flood_final_answer/" shape "/" before])
      row("flood, states read per s, " shape, ">= 0.5", field(b, "states_per_s"), field(o, "states_per_s"), field(f, "states_per_s"), ratio["flood_states_per_s/" shape "/flyWild"], ratio["flood_states_per_s/" shape "/" before])
      row("flood, commands per s, " shape, "-", field(b, "commands_per_s"), field(o, "commands_per_s"), field(f, "commands_per_s"), "", "")
      row("flood, peak resident memory, " shape, s == 1 ? "< 16 MB" : "-", field(b, "peak_rss_kb") " kB", field(o, "peak_rss_kb") " kB", field(f, "peak_rss_kb") " kB", "", "")
    }
  }
' "$out/gameserver.txt" | tee -a "$out/table.md"

# Google Benchmark CSV: name,iterations,real_time,cpu_time,time_unit,...
awk -F, '
  { gsub(/"/, "", $1) }
  # The reference decision, measured beside the current one, is not a row.
  $1 ~ /^BM_Reference/ { next }
  $1 ~ /_median$/ {
    name = $1
    sub(/_median$/, "", name); sub(/\/(real|manual)_time$/, "", name); sub(/\/iterations:[0-9]+/, "", name)
    time[name] = $3; unit[name] = $5
  }
  END {
    floor = time["handoff/binary_semaphore"]
    split("handoff/channel handoff/channel_select/2 handoff/channel_select/4", rows, " ")
    for (i = 1; i <= 3; i++) {
      if (!(rows[i] in time)) continue
      printf "| %s round trip / binary_semaphore round trip | <= 1.5 | %.0f %s | %.0f %s | %.2f |\n", rows[i], time[rows[i]], unit[rows[i]], floor, unit[rows[i]], time[rows[i]] / floor
    }
    if ("handoff/fiber_channel" in time) printf "| handoff/fiber_channel round trip (two fibers, one system thread) / binary_semaphore round trip | - | %.0f %s | %.0f %s | %.2f |\n", time["handoff/fiber_channel"], unit["handoff/fiber_channel"], floor, unit["handoff/fiber_channel"], time["handoff/fiber_channel"] / floor
    if ("handoff/futex" in time) printf "| handoff/futex round trip (no spinning) | - | | %.0f %s | |\n", time["handoff/futex"], unit["handoff/futex"]
    if ("wake/channel" in time && "wake/futex" in time) printf "| wake of a sleeping thread: channel send / futex wake | - | %.0f %s | %.0f %s | %.2f |\n", time["wake/channel"], unit["wake/channel"], time["wake/futex"], unit["wake/futex"], time["wake/channel"] / time["wake/futex"]
  }
' "$out/handoff_bench.csv" | tee -a "$out/table.md"

awk -F, '
  { gsub(/"/, "", $1) }
  # The reference decision, measured beside the current one, is not a row.
  $1 ~ /^BM_Reference/ { next }
  $1 ~ /_median$/ { name = $1; sub(/_median$/, "", name); time[name] = $3; unit[name] = $5 }
  END {
    for (name in time) {
      if (name !~ /^parse\//) continue
      lines = substr(name, 7)
      other = "simdjson/" lines
      if (!(other in time)) continue
      printf "| parse / simdjson DOM speed, %s | >= 0.8 (geometric mean) | %.0f %s | %.0f %s (simdjson) | %.2f |\n", lines, time[name], unit[name], time[other], unit[other], time[other] / time[name]
    }
  }
' "$out/parse_bench.csv" | sort | tee -a "$out/table.md"

awk -F, '
  NR == 1 { for (i = 1; i <= NF; i++) { gsub(/"/, "", $i); column[i] = $i }; next }
  { gsub(/"/, "", $1) }
  # The reference decision, measured beside the current one, is not a row.
  $1 ~ /^BM_Reference/ { next }
  $1 ~ /_median$/ {
    name = $1; sub(/_median$/, "", name)
    extra = ""
    for (i = 11; i <= NF; i++) {
      if ($i == "") continue
      value = $i
      # No ship-steps (no other ship): nothing to show.
      if (column[i] ~ /^ns\// && value + 0 == 0) continue
      # Google Benchmark writes rate-like counters in seconds.
      if (column[i] ~ /^ns\// && value + 0 < 1e-3) value = sprintf("%.1f", value * 1e9)
      extra = extra " " column[i] "=" value
    }
    row = sprintf("| decision %s | linear in ships, 0 allocations per state | %.0f %s;%s | | |", name, $3, $5, extra)
    ships = split(name, parts, "/") == 2 ? parts[2] + 0 : rows
    if (split(name, parts, "/") == 2) time[parts[2] + 0] = $3
    order[++rows] = ships; line[ships] = row
  }
  END {
    # In order of the number of ships.
    for (i = 2; i <= rows; i++) {
      for (j = i; j > 1 && order[j - 1] > order[j]; j--) { t = order[j]; order[j] = order[j - 1]; order[j - 1] = t }
    }
    for (i = 1; i <= rows; i++) print line[order[i]]
    if ((10 in time) && (100 in time) && (1000 in time)) {
      printf "| decision time, 100 / 10 ships and 1000 / 100 ships | 10 each (linear) | %.1f, %.1f | | |\n", time[100] / time[10], time[1000] / time[100]
    }
  }
' "$out/decision_bench.csv" | tee -a "$out/table.md"
# The architecture against the same work on one thread: the same-work floor
# (sameworkclient) reads, decodes, decides and logs as flyWild does.
awk -F'[ ]' '
  function field(line, key,    n, parts, i, kv) {
    n = split(line, parts, " ")
    for (i = 1; i <= n; i++) {
      split(parts[i], kv, "=")
      if (kv[1] == key) return kv[2]
    }
    return ""
  }
  /^reaction / { reaction[field($0, "shape") "/" field($0, "client")] = $0 }
  /^flood / { flood[field($0, "shape") "/" field($0, "client")] = $0 }
  END {
    small = "ships10_missiles50"; large = "ships100_missiles1000"
    print ""
    print "| what, against the same-work floor | goal | flyWild | same-work floor | ratio |"
    print "|---|---|---|---|---|"
    for (s = 0; s < 2; s++) {
      shape = s == 0 ? small : large
      b = reaction[shape "/flyWild"]; w = reaction[shape "/sameworkclient"]
      if (b == "" || w == "") continue
      split("p50_us p99_us cpu_us_per_state", keys, " ")
      split("reaction p50|reaction p99|CPU time per answered state", names, "|")
      split("<= 1.15|<= 1.5|<= 1.2", goals, "|")
      for (k = 1; k <= 3; k++)
        printf "| %s, %s | %s | %s us | %s us | %.2f |\n", names[k], shape, s == 0 ? goals[k] : "-", field(b, keys[k]), field(w, keys[k]), field(b, keys[k]) / field(w, keys[k])
    }
    for (s = 0; s < 2; s++) {
      shape = s == 0 ? small : large
      b = flood[shape "/flyWild"]; w = flood[shape "/sameworkclient"]
      if (b == "" || w == "") continue
      printf "| flood, states read per s, %s | - | %s | %s | %.2f |\n", shape, field(b, "states_per_s"), field(w, "states_per_s"), field(b, "states_per_s") / field(w, "states_per_s")
      printf "| flood, time to answer the final state, %s | - | %s us | %s us | %.2f |\n", shape, field(b, "final_answer_us"), field(w, "final_answer_us"), field(b, "final_answer_us") / field(w, "final_answer_us")
    }
  }
' "$out/gameserver.txt" | tee -a "$out/table.md"
echo >&2
echo "table: $out/table.md" >&2
