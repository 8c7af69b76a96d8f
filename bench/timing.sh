# shellcheck shell=bash disable=SC2034,SC2154
# The timing loop the benchmarks share; sourced, not run. The caller sets `tmp` (a scratch
# folder of its own) and `repeat` (the rounds) before run_tasks, and reads the tables it fills.
#
# Every timed command is registered first and then run REPEAT times, in rounds (each round
# runs every command once, in the same order), so that a change of the machine's load during
# the run spreads over all tools alike. The tables give the median of the rounds; a single
# run swings by some 15 % on a shared machine.
declare -a tasks=()
declare -A prep cmd wall cpu mem
# task NAME PREPARE COMMAND...: PREPARE (shell code, untimed) runs before each round's run.
# With TASKS set (an extended regular expression), only the tasks whose names match it are
# registered; the caller prints the rows of the tasks that ran (ran NAME).
task() {
    local name=$1
    wanted "$name" || return 0
    tasks+=("$name")
    prep[$name]=$2
    shift 2
    cmd[$name]=$(printf '%q ' "$@")
}
wanted() { [ -z "${TASKS:-}" ] || [[ "$1" =~ ${TASKS} ]]; }
ran() { [ -n "${wall[$1]:-}" ]; }
fresh() { rm -rf "${tmp:?}/$1" && mkdir -p "$tmp/$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs every task REPEAT times; keeps per task the medians of wall seconds and CPU seconds
# (user + system, all processes), and the largest peak resident size in MiB. A task that fails
# ends the benchmark with its standard error.
run_tasks() {
    local round name
    for ((round = 1; round <= repeat; round++)); do
        for name in "${tasks[@]}"; do
            eval "${prep[$name]}"
            if ! eval "/usr/bin/time -f '%e %U %S %M' -o '$tmp/time' ${cmd[$name]}" \
                >/dev/null 2>"$tmp/err"; then
                echo "$name failed:" >&2
                cat "$tmp/err" >&2
                exit 1
            fi
            read -r w u s m <"$tmp/time"
            awk -v w="$w" -v u="$u" -v s="$s" -v m="$m" \
                'BEGIN { printf "%s %.2f %d\n", w, u + s, m / 1024 }' >>"$tmp/times-$name"
        done
    done
    for name in "${tasks[@]}"; do
        wall[$name]=$(cut -d' ' -f1 "$tmp/times-$name" | median)
        cpu[$name]=$(cut -d' ' -f2 "$tmp/times-$name" | median)
        mem[$name]=$(cut -d' ' -f3 "$tmp/times-$name" | sort -g | tail -n 1)
    done
}
