#!/usr/bin/env bash
# A soak of the arena: a headless game with bots at a high tick rate, while a
# stream of short-lived connections comes and goes (some register, some never
# do, some send garbage or an over-long line). Every interval it samples the
# resident memory (VmRSS) and open descriptors of the arena and of each bot,
# and the tick rate the arena's summary lines report; at the end it prints
# them as a table, with how every bot ended.
#
#   bench/soak.sh                                  30 minutes, sampled every minute
#   bench/soak.sh --duration 60 --interval 10      a quick try
#
# Options: --duration SECONDS (1800), --interval SECONDS (60), --bots N (8),
# --tick-rate N (300), --connections N (1000), --arena PATH
# (build/release/arena/arena), --out DIR (logs/soak-<date>-<time>).
# Exits 0 when the arena ran to its end, every bot ended cleanly and every
# connection was made; 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

duration=1800
interval=60
bots=8
tick_rate=300
connections=1000
arena=build/release/arena/arena
out=logs/soak-$(date +%Y%m%d-%H%M%S)
while [[ $# -gt 0 ]]; do
  case $1 in
    --duration) duration=$2 ;;
    --interval) interval=$2 ;;
    --bots) bots=$2 ;;
    --tick-rate) tick_rate=$2 ;;
    --connections) connections=$2 ;;
    --arena) arena=$2 ;;
    --out) out=$2 ;;
    *)
      sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
      exit 2
      ;;
  esac
  shift 2
done
for number in "$duration" "$interval" "$bots" "$tick_rate" "$connections"; do
  if ! [[ $number =~ ^[0-9]+$ ]] || ((number == 0)); then
    echo "soak: not a positive whole number: $number" >&2
    exit 2
  fi
done
if [[ ! -x $arena ]]; then
  echo "soak: no arena at $arena (build it: bash scripts/build.sh release arena flyWild)" >&2
  exit 1
fi

mkdir -p "$out"
samples=$out/samples.tsv
arena_out=$out/arena.out
arena_err=$out/arena.err
: >"$samples"

"$arena" --headless --bots "$bots" --tick-rate "$tick_rate" --duration "$duration" --port 0 \
  --log-dir "$out/bots" >"$arena_out" 2>"$arena_err" &
arena_pid=$!
stop_arena() { kill "$arena_pid" 2>/dev/null || true; }
trap stop_arena EXIT

# The port of a socket the arena listens on, from the kernel's tables (for
# an arena that does not print it).
listening_port() {
  local inodes
  inodes=$(find "/proc/$arena_pid/fd" -mindepth 1 -maxdepth 1 -lname 'socket:*' -printf '%l\n' \
    2>/dev/null | sed -E 's/socket:\[([0-9]+)\]/\1/' | paste -sd'|') || return 0
  if [[ -z $inodes ]]; then return 0; fi
  # Local address, state 0A (listening), inode: the port is hexadecimal.
  awk -v inodes="^($inodes)$" '$4 == "0A" && $10 ~ inodes { split($2, a, ":"); print a[2]; exit }' \
    /proc/net/tcp /proc/net/tcp6 | while read -r hex; do echo $((16#$hex)); done
}

# The port: from the arena's first line, "listening on HOST:PORT".
port=
for _ in $(seq 100); do
  port=$(sed -nE '1s/^listening on .*:([0-9]+)$/\1/p' "$arena_out")
  [[ -n $port ]] || port=$(listening_port)
  [[ -n $port ]] && break
  if ! kill -0 "$arena_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [[ -z $port ]]; then
  echo "soak: the arena did not say where it listens; its output:" >&2
  cat "$arena_out" "$arena_err" >&2
  exit 1
fi
echo "soak: arena $arena_pid on port $port for ${duration}s, $bots bots at $tick_rate/s," \
  "$connections connections; output in $out"

# The processes whose parent is the arena (its bots), as "PID NAME" lines.
bot_processes() {
  local stat pid parent
  for stat in /proc/[0-9]*/stat; do
    { read -r pid _ _ parent _ <"$stat"; } 2>/dev/null || continue
    [[ $parent == "$arena_pid" ]] || continue
    local name
    name=$({ tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | sed -n '/^-name$/{n;p;q}') || true
    echo "$pid ${name:-pid$pid}"
  done
}

# One sample: "SECOND PROCESS RSS_KB DESCRIPTORS" for the arena and each bot.
sample() {
  local second=$1 pid name rss fds
  while read -r pid name; do
    rss=$(sed -nE 's/^VmRSS:[[:space:]]+([0-9]+) kB/\1/p' "/proc/$pid/status" 2>/dev/null) || true
    fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l) || true
    if [[ -n $rss ]]; then
      printf '%s\t%s\t%s\t%s\n' "$second" "$name" "$rss" "$fds" >>"$samples"
    fi
  done < <(
    echo "$arena_pid arena"
    bot_processes
  )
}

# One short-lived connection of the given kind, in the background.
connect() {
  local number=$1 hold
  # 1 to 3 seconds: a time-out of 0 would never end (timeout(1) takes 0 as
  # none), and the connection would stay for the whole game.
  hold=$((RANDOM % 3 + 1))
  (
    exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 0
    case $((number % 5)) in
      0) ;;                                 # connects and leaves at once
      1) printf 'NAME soak%d\n' "$number" >&3 # registers, reads nothing
        sleep "$hold" ;;
      2) head -c 2000 /dev/urandom >&3 # garbage
        sleep "$hold" ;;
      3) printf 'NAME soak%d\nLEFT\nMISSILE\nFLY\n' "$number" >&3 # registers and plays
        timeout "$hold" cat <&3 >/dev/null || true ;;
      4) head -c 9000 /dev/zero | tr '\0' x >&3 # a line far too long
        sleep "$hold" ;;
    esac
    exec 3>&-
  ) 2>/dev/null &
}

# Milliseconds since the epoch.
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

start=$SECONDS
start_ms=$(now_ms)
made=0
next_sample=0
# The connections spread evenly over the first 90% of the game; each is
# started when its time has come, so that slow rounds of this loop catch up.
spacing_ms=$((duration * 900 / connections))
if ((spacing_ms < 1)); then spacing_ms=1; fi
# The last sample is taken a second before the end, while all still run.
while kill -0 "$arena_pid" 2>/dev/null && ((SECONDS - start < duration - 1)); do
  elapsed=$((SECONDS - start))
  if ((elapsed >= next_sample)); then
    sample "$elapsed"
    next_sample=$((next_sample + interval))
  fi
  due=$((($(now_ms) - start_ms) / spacing_ms + 1))
  while ((made < connections && made < due)); do
    connect "$made"
    made=$((made + 1))
  done
  sleep 0.05
done
sample "$((SECONDS - start))"

# The arena ends by itself at its duration; give it time to stop its bots.
for _ in $(seq 300); do
  kill -0 "$arena_pid" 2>/dev/null || break
  sleep 0.1
done
arena_status=0
if kill -0 "$arena_pid" 2>/dev/null; then
  echo "soak: the arena did not end within 30 s after its duration" >&2
  arena_status=124
else
  wait "$arena_pid" || arena_status=$?
fi
trap - EXIT
wait # the connections still open

echo
echo "resident memory (kB) and open descriptors, by second of the game:"
awk -F'\t' '
  { seconds[$1] = 1; names[$2] = 1; cell[$1, $2] = $3 "/" $4 }
  END {
    n = 0; for (s in seconds) column[++n] = s + 0
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
      if (column[j] < column[i]) { t = column[i]; column[i] = column[j]; column[j] = t }
    printf "%-10s", "process"; for (i = 1; i <= n; i++) printf " %13ss", column[i]; print ""
    for (name in names) {
      printf "%-10s", name
      for (i = 1; i <= n; i++) { c = cell[column[i], name]; printf " %14s", (c == "" ? "-" : c) }
      print ""
    }
  }' "$samples" | { IFS= read -r header; echo "$header"; sort -V; }

echo
echo "tick rate (target $tick_rate/s), from the summary lines, per interval:"
awk -v interval="$interval" '
  match($0, /^[0-9]+s tick [0-9]+ \([0-9]+\/s\)/) {
    split($0, word, " "); second = word[1] + 0; rate = substr(word[4], 2) + 0
    bucket = int((second > 0 ? second - 1 : 0) / interval)
    sum[bucket] += rate; count[bucket]++
    if (!(bucket in low) || rate < low[bucket]) low[bucket] = rate
    if (bucket > last) last = bucket
  }
  END {
    for (b = 0; b <= last; b++) if (count[b])
      printf "  %-12s mean %7.1f/s  lowest %5d/s\n", (b * interval) "-" ((b + 1) * interval) "s",
        sum[b] / count[b], low[b]
  }' "$arena_out"

echo
grep -E '^(arena:|bots:|bots ended cleanly)' "$arena_out" || true
summary=$(grep -E '^bots ended cleanly: ' "$arena_out" || true)
echo "connections made: $made of $connections; arena exit status $arena_status"
if [[ $arena_status -ne 0 || $made -ne $connections ]] ||
  ! [[ $summary =~ ^bots\ ended\ cleanly:\ ([0-9]+)\ of\ ([0-9]+) ]] ||
  [[ ${BASH_REMATCH[1]} != "${BASH_REMATCH[2]}" || ${BASH_REMATCH[2]} != "$bots" ]]; then
  echo "soak: FAILED" >&2
  exit 1
fi
echo "soak: passed"
