#!/usr/bin/env bash
# Runs a small tournament through a real Slurm: starts a one-node cluster on
# this machine (munged, slurmctld and slurmd, as root, from a generated
# configuration in a temporary folder, on ports of their own), submits the
# tournament as a job array, collects it, plays the same tournament here and
# checks that both hold the same games with the same seeds, each with a
# valid result. Stops every daemon it started. Needs root.
#   scripts/test-slurm.sh [BUILD]   (BUILD: build/dev by default; a relative
#   path is taken from the repository's top folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m -- "${1:-build/dev}")
bash scripts/deps.sh slurm-wlm munge
if [[ $(id -u) -ne 0 ]]; then
  echo "test-slurm: the one-node cluster runs as root; skipped" >&2
  exit 0
fi
for program in "$build/tools/tournament/tournament" "$build/arena/arena" "$build/examples/flyWild/flyWild"; do
  [[ -x $program ]] || { echo "test-slurm: $program is missing; build it first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/flywild-slurm-XXXXXX)
pids=()
finish() {
  local status=$?
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  if [[ $status -ne 0 ]]; then
    echo "== test-slurm failed; the daemons' logs:" >&2
    tail -n 20 "$work"/*.log >&2 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT

# A port that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  echo "test-slurm: timed out waiting for: $*" >&2
  return 1
}

# munge: its own key and socket.
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 status=none
chmod 400 "$work/munge.key"
mkdir -m 700 "$work/munge"
munged --force --foreground --key-file="$work/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munged.pid" --log-file="$work/munged.log" --seed-file="$work/munge.seed" \
  2>>"$work/munged.log" &
pids+=($!)
wait_for 20 test -S "$work/munge/socket"

host=$(hostname -s)
mkdir -p "$work/state" "$work/spool"
cat > "$work/slurm.conf" <<CONF
ClusterName=flywildtest
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$(free_port)
SlurmdPort=$(free_port)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MaxArraySize=10001
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
slurmctld -D -i -f "$SLURM_CONF" >"$work/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -f "$SLURM_CONF" -N "$host" >"$work/slurmd.out" 2>&1 &
pids+=($!)
wait_for 60 bash -c 'sinfo -h -o %T | grep -qE "^(idle|mixed)"'
echo "== test-slurm: one-node cluster up"

# The same small tournament, through Slurm and here.
tournament=$build/tools/tournament/tournament
options=(--seed 11 --games 4 --players 3 --ticks 150 --tick-rate 150
  --entrant "calm=flyWild -wandl 40 -wandr 40 -thrust 100"
  --entrant "busy=flyWild -wandl 6 -wandr 6 -thrust 12"
  --entrant "plain=flyWild")
"$tournament" "${options[@]}" --backend slurm --out "$work/slurm-run" | tee "$work/submit.txt"
job=$(sed -n 's/^submitted job \([0-9]*\).*/\1/p' "$work/submit.txt")
[[ -n $job ]] || { echo "test-slurm: no job was submitted" >&2; exit 1; }
wait_for 300 bash -c "[[ -z \$(squeue -h -j $job 2>/dev/null) ]]"
"$tournament" collect "$work/slurm-run"
"$tournament" "${options[@]}" --jobs 2 --out "$work/local-run" >/dev/null

python3 - "$work/slurm-run" "$work/local-run" <<'CHECK'
import json, sys
def games(folder):
    plan = json.load(open(f"{folder}/plan.json"))
    results = [json.loads(line) for line in open(f"{folder}/results.jsonl")]
    return plan, {r["Game"]: r for r in results}
(slurm_plan, slurm), (local_plan, local) = games(sys.argv[1]), games(sys.argv[2])
assert len(slurm) == len(local) == len(slurm_plan["Games"]), (len(slurm), len(local))
for game in slurm_plan["Games"]:
    index, seed = game["Game"], game["Seed"]
    assert local_plan["Games"][index]["Seed"] == seed, index
    for result in (slurm[index], local[index]):
        assert result["Seed"] == seed and result["Ticks"] == slurm_plan["Ticks"], result
        names = sorted(p["Name"] for p in result["Players"])
        wanted = sorted(slurm_plan["Entrants"][e]["Name"] for e in game["Entrants"])
        assert names == wanted, (names, wanted)
print(f"test-slurm: {len(slurm)} games through Slurm match the local run's seeds and players")
CHECK

# A sequential test in batches: one job array of two pairs (the cap), then
# collect finds the batch ended and the test over.
"$tournament" --seed 11 --ticks 150 --tick-rate 150 --sprt -200,200 --max-games 4 --jobs 2 \
  --entrant "base=flyWild" --entrant "test=flyWild -wandl 6 -wandr 6 -thrust 12" \
  --backend slurm --out "$work/sprt-run" | tee "$work/sprt-submit.txt"
job=$(sed -n 's/^submitted job \([0-9]*\).*/\1/p' "$work/sprt-submit.txt")
[[ -n $job ]] || { echo "test-slurm: no sequential-test batch was submitted" >&2; exit 1; }
wait_for 300 bash -c "[[ -z \$(squeue -h -j $job 2>/dev/null) ]]"
"$tournament" collect "$work/sprt-run"
python3 - "$work/sprt-run" <<'CHECK'
import json, sys
sprt = json.load(open(f"{sys.argv[1]}/sprt.json"))
assert sprt["Done"] and sprt["FinishedGames"] == sprt["Games"] == 2 * sprt["Pairs"], sprt
assert sprt["Pairs"] == 2 or sprt["Verdict"] != "none", sprt
plan = json.load(open(f"{sys.argv[1]}/plan.json"))
for first, second in zip(plan["Games"][0::2], plan["Games"][1::2]):
    assert first["Seed"] == second["Seed"] and first["Entrants"] == second["Entrants"][::-1], plan
print(f"test-slurm: the sequential test's batch ran through Slurm: {sprt['Summary']}")
CHECK

# Tuning in batches: two job arrays of two pairs each; the second batch's
# pairs take their points from the point moved by the first.
"$tournament" --seed 11 --ticks 150 --tick-rate 150 --tune wandl=1..40 --tune thrust=2..100 \
  --max-games 8 --jobs 2 --backend slurm --out "$work/tune-run" | tee "$work/tune-submit.txt"
for batch in 1 2; do
  job=$(sed -n 's/^submitted job \([0-9]*\).*/\1/p' "$work/tune-submit.txt" | tail -n 1)
  [[ -n $job ]] || { echo "test-slurm: tuning batch $batch was not submitted" >&2; exit 1; }
  wait_for 300 bash -c "[[ -z \$(squeue -h -j $job 2>/dev/null) ]]"
  "$tournament" collect "$work/tune-run" | tee -a "$work/tune-submit.txt"
done
python3 - "$work/tune-run" <<'CHECK'
import json, sys
tune = json.load(open(f"{sys.argv[1]}/tune.json"))
assert tune["Done"] and tune["Pairs"] == 4 and tune["Games"] == 8, tune
pairs = [json.loads(line) for line in open(f"{sys.argv[1]}/tune/pairs.jsonl")]
assert [p["Pair"] for p in pairs] == [0, 1, 2, 3], pairs
assert pairs[0]["Theta"] == pairs[1]["Theta"] and pairs[2]["Theta"] == pairs[3]["Theta"], pairs
results = [json.loads(line) for line in open(f"{sys.argv[1]}/results.jsonl")]
for result in results:
    pair = pairs[result["Game"] // 2]
    commands = {p["Name"]: p["Command"] for p in result["Players"]}
    for name in ("plus", "minus"):
        assert f"-wandl {pair[name.capitalize()][0]:g} -thrust {pair[name.capitalize()][1]:g}" in commands[name], (commands, pair)
print(f"test-slurm: tuning ran in two batches through Slurm: best {tune['Best']}")
CHECK
