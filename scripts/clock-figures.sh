#!/usr/bin/env bash
# The command clock check's figures, measured through the built plugin on the simulated server
# in fast-forward: time to punish each speed hack case (every factor of its sweep, the worst over
# the seeds and the factors of each range) and what it gains over the server's clock, and false
# punishments of honest players on each profile (1024 player-hours each by default); our check on
# the stock engine and on ReHLDS at its defaults, and side by side a ReHLDS engine's own
# speed-hack detection at its default max_scale and at the strictest max_scale that punished
# none of the honest players, with slow motion not punished (found by a search, then measured in
# full). Writes docs/clock-figures.md (the page with the tables) and docs/clock.svg (the chart).
#
#   bash scripts/clock-figures.sh [--config FILE] [--jobs N] [--seeds N] [--player-hours H]
#                                 [--search-hours H] [--out DIR] [--keep-results FILE]
#                                 [--case NAME[,NAME...]] [--detectors D[,D...]]
#
# --config: your config.ini (its [Clock Check] settings are measured; the check is switched on
# and its punishment replaced by a marker). --jobs: processes at once (default 6).
# --keep-results: also write every job's result line there (pacewarden-sim --clock-figures
# --results FILE makes the table and chart again from them). --search-hours: player-hours per
# honest profile for each step of the max_scale search (default a 32nd of --player-hours); the
# engine's defaults are measured on such runs first, and in full only when they punish nobody.
#
# A subset, quickly (while tuning the rules): --case takes hack cases and honest profiles by name
# (NAME* for every name that starts so, e.g. --case 'quiet*,b0.6*,hitch'), measured with our check
# only (--detectors ours,ours@rehlds by default; engine or engine@SCALE as well if named), no
# max_scale search; the tables go to standard output, and the page and chart into --out only when
# it is given. E.g. bash scripts/clock-figures.sh --case 'quiet*,cw0.3' --player-hours 64
set -euo pipefail
cd "$(dirname "$0")/.."
sim=build/linux/bin/pacewarden-sim
jobs=6
seeds=12
hours=1024
search_hours=
out=
config=()
keep=
cases=
detectors=
while [ $# -gt 0 ]; do
  case "$1" in
    --config) config=(--config "$2"); shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --seeds) seeds="$2"; shift 2 ;;
    --player-hours) hours="$2"; shift 2 ;;
    --search-hours) search_hours="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --keep-results) keep="$2"; shift 2 ;;
    --case) cases="$2"; shift 2 ;;
    --detectors) detectors="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$sim" ] || { echo "build first: bash scripts/build.sh" >&2; exit 1; }
[ -n "$search_hours" ] || search_hours=$(awk -v h="$hours" 'BEGIN { printf "%g", h / 32 }')
[ -n "$out" ] || [ -n "$cases" ] || out=docs
[ -z "$out" ] || mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
results="$work/results"
: >"$results"
start=$(date +%s)

run_jobs() { # job lines on standard input, their results appended
  xargs -P "$jobs" -I{} "$sim" "${config[@]}" --clock-job "{}" - >>"$results"
}
punishments() { # the false punishments of one detector's honest results
  awk -v d="$1" '$1 == "honest" && $2 == d { p += $6 } END { print p + 0 }' "$results"
}

# A subset: our check (and whichever detectors are named) on the cases and profiles asked for.
if [ -n "$cases" ]; then
  for detector in $(echo "${detectors:-ours,ours@rehlds}" | tr ',' ' '); do
    "$sim" --clock-jobs --detector "$detector" --case "$cases" --seeds "$seeds" --player-hours "$hours" | run_jobs
  done
  [ -z "$keep" ] || cp "$results" "$keep"
  if [ -n "$out" ]; then
    "$sim" "${config[@]}" --clock-figures --results "$results" --svg "$out/clock.svg" - | grep -v '^chart: ' |
      tee "$out/clock-figures.md"
  else
    "$sim" "${config[@]}" --clock-figures --results "$results" -
  fi
  echo "Measured in $(($(date +%s) - start)) s with $jobs processes." >&2
  exit 0
fi

# Ours in full, on the stock engine and on ReHLDS; the engine's detection at its defaults: its
# hacks in full, its honest players on the shorter runs first (their punishments settle the
# column), in full only when those are clean.
"$sim" --clock-jobs --detector ours --seeds "$seeds" --player-hours "$hours" | run_jobs
"$sim" --clock-jobs --detector ours@rehlds --seeds "$seeds" --player-hours "$hours" | run_jobs
"$sim" --clock-jobs --detector engine --only hack --seeds "$seeds" | run_jobs
"$sim" --clock-jobs --detector engine --only honest --player-hours "$search_hours" | run_jobs
if [ "$(punishments engine)" -eq 0 ]; then
  awk '!($1 == "honest" && $2 == "engine")' "$results" >"$work/kept" && mv "$work/kept" "$results"
  "$sim" --clock-jobs --detector engine --only honest --player-hours "$hours" | run_jobs
fi

# The strictest clean max_scale (slow motion not punished at it): bisection between 1 and 64 on
# shorter honest runs, to within 10 %. A profile punished at some scale is punished at every
# stricter one, so the profiles punished anywhere in the search are run in full alone, a quarter
# higher each time while they punish anyone; then every profile in full at the scale found.
low=1.0
high=64.0
: >"$work/edge"
while awk -v l="$low" -v h="$high" 'BEGIN { exit !(h - l > 0.1 * h) }'; do
  mid=$(awk -v l="$low" -v h="$high" 'BEGIN { printf "%.2f", (l + h) / 2 }')
  : >"$work/search"
  "$sim" --clock-jobs --detector "engine@$mid" --only honest --player-hours "$search_hours" |
    xargs -P "$jobs" -I{} "$sim" "${config[@]}" --clock-job "{}" - >>"$work/search"
  found=$(awk '$1 == "honest" { p += $6 } END { print p + 0 }' "$work/search")
  awk '$1 == "honest" && $6 > 0 { print $3 }' "$work/search" >>"$work/edge"
  echo "max_scale $mid: $found false punishments in $search_hours player-hours per profile" >&2
  if [ "$found" -gt 0 ]; then low=$mid; else high=$mid; fi
done
scale=$(awk -v h="$high" 'BEGIN { printf "%.2f", h }')
edge=$(sort -u "$work/edge" | paste -sd '|')
while [ -n "$edge" ] && awk -v s="$scale" 'BEGIN { exit !(s < 64.0) }'; do
  : >"$work/search"
  "$sim" --clock-jobs --detector "engine@$scale" --only honest --player-hours "$hours" | grep -E "^honest ($edge) " |
    xargs -P "$jobs" -I{} "$sim" "${config[@]}" --clock-job "{}" - >>"$work/search"
  edge=$(awk '$1 == "honest" && $6 > 0 { print $3 }' "$work/search" | sort -u | paste -sd '|')
  echo "max_scale $scale in full: ${edge:-nobody} punished" >&2
  [ -z "$edge" ] || scale=$(awk -v s="$scale" 'BEGIN { printf "%.2f", s * 1.25 }')
done
"$sim" --clock-jobs --detector "engine@$scale" --only honest --player-hours "$hours" | run_jobs
"$sim" --clock-jobs --detector "engine@$scale" --only hack --seeds "$seeds" | run_jobs
unclean=$(awk -v d="engine@$scale" '$1 == "honest" && $2 == d && $6 > 0 { print $3 }' "$results" | sort -u | paste -sd ' ')
[ -z "$unclean" ] || unclean="No max_scale the search reached punished nobody: at $scale the engine still punished honest players ($unclean)."

[ -z "$keep" ] || cp "$results" "$keep"
"$sim" "${config[@]}" --clock-figures --results "$results" --svg "$out/clock.svg" - | grep -v '^chart: ' >"$work/table"
elapsed=$(($(date +%s) - start))
{
  cat <<'EOF'
# The command clock check's figures

Made by `bash scripts/clock-figures.sh` (the chart: [clock.svg](clock.svg)), through the built
plugin on the simulated server in fast-forward (`sim/tools/tool_clock.cpp`; what the simulator models:
`sim/README.md`). Each hack case is one choice a cheating client makes (its packet rate, one
command a frame, its own loss, lag or held packets, empty commands, when and how long it speeds
up, reconnecting, the loss it reports) or a server it meets (a map that has run for a week,
`sys_ticrate` 1000, another `clockwindow`, a server busy before its read, a loaded machine). A
lone hacker plays honestly for 8 s (plus 0.1 s per seed, so that the hack starts at another
point of the engine's once-a-second brake), then switches its clock to the factor and plays on
for 150 s; the time runs from there to the first punishment. Swept cases try every factor from
1.05x to 1.5x in steps of 0.05 and from 1.6x to 3x coarser (`loss127` also 5x); each row gives,
for one range of factors, the factor whose slowest seed took longest and that time. Patterns
(bursts, pulses, slow-then-fast) are tried at 1.5x, 2x, 3x, 4x and 6x, one row each.

**Gain.** What the cheat's clock bought: the msec of its commands that reached the game (past
the engine's clock brake and, on ReHLDS, its limits and speed check), less the server time that
passed, from switching the hack on. "Gain a minute" is that over the whole 150 s run, per minute:
the plugin's punishment only marks the player, so the cheat plays on, and the figure is the
pattern's own, what it pays until it is stopped. "Before the punishment" is that up to the first
punishment (or the whole run when there is none), in seconds. A row gives the most any of its
runs gained.

**Goals.** Constant clocks keep theirs: from 2x within 10 s, from 1.5x within 20 s, from 1.2x
within 60 s, 1.1x within 120 s, 1.2x on the worst honest connection within 120 s. Any pattern
that gains 1 s or more of game time a minute must be punished within 60 s of starting, whatever
its shape; one that gains less may go unpunished (its gain is shown). A pattern's row counts its
runs that gain that much.

**Patterns that stay under the rules' thresholds** (today's: a 250 ms budget, the lead held at
zero for 0.5 s after a warning, warnings that decay after 10 s, the fifth within the decay
punishing, a 2 % drift allowance): `underbudget` bursts gain 90 % of the budget and wait until
the drift allowance has drained the lead; `quiet` bursts pass the budget and go on through the
quiet time after their warning, every 10.5 s; `warnlimit` makes four such warnings 2 s apart and
waits until all have decayed. The burst families (a table of their own) are every factor for
bursts of 0.25 to 2 s every 3 to 20 s, the whole clock fast or the msec alone.

**Honest profiles**: 32 players each for the player-hours given, a map change every 30 minutes
(`longmap`: one map, its runs spread over a week of map time); `hitch`, `busy8` (busy 0.3-0.4 s
before the read every 8 s, as the real server of the trace `busy-honest` was made busy) and
`loaded` give the slots lan, home, highfps, oddfps, lowfps, wifi, cmdrate10 and cmdrate5 players
in turn;
`rounds5` plays Counter-Strike's rounds (a restart every 1-3 minutes, each player dead for part
of half of them).

**Columns.** Ours: the plugin's check on the simulator's default (stock) engine, which has no
detection of its own, and on a ReHLDS engine at its defaults (its 25 commands a frame and other
limits, its speed check dropping commands above scale 3 but never punishing). The engine's:
ReHLDS's own speed-hack detection (`sv_rehlds_movecmdtime_*`) with `max_warnings` 4 and a kick,
the plugin's check off: at its defaults (`max_scale` 3, `min_scale` 0.5, `max_error` 300,
`samples` 120), and at the strictest `max_scale` that punished none of the honest players, with
`min_scale` 0 so that slow motion is never punished (a bisection on shorter runs, then the full
runs at the scale found; at its defaults the honest players run the search's shorter time, in
full only when that punishes nobody). A player the engine drops comes back at once, so the
engine's honest columns count punishments, not players; a hack run punished at 0.0 s was dropped
before its hack began, for what its connection alone did.

EOF
  [ -z "$unclean" ] || printf '%s\n\n' "$unclean"
  cat "$work/table"
  echo
  echo "Measured in ${elapsed} s with $jobs processes."
} >"$out/clock-figures.md"
cat "$out/clock-figures.md"
