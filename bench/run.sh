#!/usr/bin/env bash
# Measures movrik against reference programs on this machine and prints one line per
# measure: the movrik figure, the reference figure and their ratio (median over the
# repeats, with the lowest and highest), beside the goal for that ratio; a measure in
# which any request failed or any answer was wrong says FAILED there instead.
#
#   bench/run.sh [-b BUILD_DIR] [-r REPEATS] [-R RUNS] [-d PASSIVE_SECONDS] [-i IDLE_SECONDS] [-s SERVER_CPUS]
#
# BUILD_DIR defaults to build/release under the source tree (configured RelWithDebInfo
# when missing); the programs are brought up to date there with cmake --build. REPEATS
# (default 3) is the number of windows of the idle and passive rows, rounded up to an
# even number since the two sides take turns at going first; RUNS is the number of runs
# of each row timing single checks (file, directory, log, sender), by default REPEATS or
# 7, whichever is more, since one check is short and its time scatters. Every
# movrik run alternates with its reference run, or runs in the same seconds, so a load
# that comes and goes on the machine weighs on both alike. The measured programs (the
# agent, the sender and every reference) run on the first SERVER_CPUS of the CPUs this
# script may use (default two in five), the load generators and fake peers on the
# others, so that a figure shows the measured program's limit and not the machine's.
# Everything lives in one temporary directory, removed at the end, and every process
# started here is stopped, also on Ctrl+C. All traffic stays on 127.0.0.1.
set -u

SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$SRC/build/release
REPEATS=3
RUNS=
PASSIVE_SECONDS=2
IDLE_SECONDS=30
SERVER_CPU_COUNT=

while getopts "b:r:R:d:i:s:h" opt; do
	case $opt in
	b) BUILD=$OPTARG ;;
	r) REPEATS=$OPTARG ;;
	R) RUNS=$OPTARG ;;
	d) PASSIVE_SECONDS=$OPTARG ;;
	i) IDLE_SECONDS=$OPTARG ;;
	s) SERVER_CPU_COUNT=$OPTARG ;;
	*) sed -n '2,21p' "$0"; exit 2 ;;
	esac
done
if ! [[ $REPEATS =~ ^[1-9][0-9]*$ && ${RUNS:-1} =~ ^[1-9][0-9]*$ ]]; then
	echo "-r and -R take a whole number of at least 1" >&2
	exit 2
fi
[ -n "$RUNS" ] || RUNS=$((REPEATS > 7 ? REPEATS : 7))
# the two sides of an idle or passive row take turns at going first
WINDOWS=$(((REPEATS + 1) / 2 * 2))

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
	cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$BUILD" -j8 --target movrik_agentd movrik_sender mvk_bench_load mvk_bench_responder \
	mvk_bench_sender_server mvk_bench_active_server mvk_bench_idle mvk_bench_idle_floor mvk_bench_dirwalk mvk_bench_time \
	>/dev/null || exit 1

# the CPUs this script may use, split into the measured side and the load side
read -r -a CPUS <<<"$(python3 -c 'import os; print(" ".join(map(str, sorted(os.sched_getaffinity(0)))))')"
if [ -z "$SERVER_CPU_COUNT" ]; then
	SERVER_CPU_COUNT=$((${#CPUS[@]} * 2 / 5))
	[ "$SERVER_CPU_COUNT" -ge 1 ] || SERVER_CPU_COUNT=1
fi
# This shell moves to the measured side, so that everything it starts is there unless
# started through PIN_LOAD: a reference timed as a whole run pays for no extra exec.
if [ "${#CPUS[@]}" -lt 2 ] || ! command -v taskset >/dev/null; then
	echo "one CPU or no taskset (util-linux): the measured programs and the load share the CPUs" >&2
	PIN_LOAD=()
	CPU_SPLIT="no CPU split"
elif [ "$SERVER_CPU_COUNT" -lt 1 ] || [ "$SERVER_CPU_COUNT" -ge "${#CPUS[@]}" ]; then
	echo "-s takes 1 to $((${#CPUS[@]} - 1)) CPUs" >&2
	exit 2
else
	SERVER_CPUS=$(IFS=,; echo "${CPUS[*]:0:SERVER_CPU_COUNT}")
	LOAD_CPUS=$(IFS=,; echo "${CPUS[*]:SERVER_CPU_COUNT}")
	taskset -pc "$SERVER_CPUS" $$ >/dev/null || exit 1
	PIN_LOAD=(taskset -c "$LOAD_CPUS")
	CPU_SPLIT="measured programs on CPUs $SERVER_CPUS, load generators and fake peers on CPUs $LOAD_CPUS"
fi

AGENTD=$BUILD/movrik_agentd
SENDER=$BUILD/movrik_sender
BIN=$BUILD/bench
TMP=$(mktemp -d /tmp/mvk_bench.XXXXXX)
HELPERS=()      # pids of responders and fake servers
AGENTS=()       # main pids of running agents
AGENT_PIDS=()   # every agent and floor model process ever seen, for the check of System V objects
RUN_START=$EPOCHREALTIME

sysv_ids() { awk 'NR > 1 { print $2 }' "/proc/sysvipc/$1" | sort; }
SEM_BEFORE=$(sysv_ids sem)
SHM_BEFORE=$(sysv_ids shm)

children() { ps -o pid= --ppid "$1" 2>/dev/null; }

stop_agent() {
	local pid=$1 i
	kill -TERM "$pid" 2>/dev/null
	for ((i = 0; i < 200; i++)); do
		kill -0 "$pid" 2>/dev/null || break
		sleep 0.1
	done
	if kill -0 "$pid" 2>/dev/null; then
		echo "agent $pid did not stop in 20 s, killing it" >&2
		for i in $(children "$pid"); do kill -KILL "$i" 2>/dev/null; done
		kill -KILL "$pid" 2>/dev/null
	fi
	wait "$pid" 2>/dev/null
	local rest=()
	for i in "${AGENTS[@]}"; do [ "$i" != "$pid" ] && rest+=("$i"); done
	AGENTS=("${rest[@]}")
}

stop_helper() {
	local pid rest=()
	kill -TERM "$1" 2>/dev/null
	wait "$1" 2>/dev/null
	for pid in "${HELPERS[@]}"; do [ "$pid" != "$1" ] && rest+=("$pid"); done
	HELPERS=("${rest[@]}")
}

cleanup() {
	local pid
	trap - EXIT INT TERM
	for pid in "${AGENTS[@]}"; do stop_agent "$pid"; done
	for pid in "${HELPERS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
	wait 2>/dev/null
	rm -rf "$TMP"
	report_ipc
}
trap cleanup EXIT
trap 'echo "interrupted" >&2; exit 130' INT TERM

# System V objects created during the run and still there: shared memory by its
# creator, semaphore sets by the last process that used them (the agent writes every
# log line under its set), so that other programs on the machine are not blamed on us.
report_ipc() {
	local sems shms
	shms=$(comm -13 <(echo "$SHM_BEFORE") <(sysv_ids shm))
	sems=$(comm -13 <(echo "$SEM_BEFORE") <(sysv_ids sem))
	python3 - "${AGENT_PIDS[*]}" "$sems" "$shms" <<'EOF'
import ctypes, sys
ours = set(int(p) for p in sys.argv[1].split())
libc = ctypes.CDLL(None)
left_sem = [s for s in sys.argv[2].split() if libc.semctl(int(s), 0, 11) in ours]
left_shm = []
with open("/proc/sysvipc/shm") as f:
    head = f.readline().split()
    for line in f:
        row = dict(zip(head, line.split()))
        if row["shmid"] in sys.argv[3].split() and int(row["cpid"]) in ours:
            left_shm.append(row["shmid"])
print("System V objects left by the agents and the floor model: %s" %
      ("none" if not left_sem + left_shm else "semaphores %s, shared memory %s" % (left_sem, left_shm)))
EOF
}

# A port in the range the agent accepts (1024-32767, below the kernel's ephemeral
# range) that nothing listens on now; a clash at start is retried with another one.
free_agent_port() {
	python3 -c '
import random, socket
for _ in range(200):
    port = random.randint(20000, 32000)
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            continue
        print(port)
        break'
}

# start_agent NAME START_AGENTS [configuration lines...]: sets AGENT_PID and AGENT_PORT
start_agent() {
	local name=$1 workers=$2 dir=$TMP/$1 attempt i
	shift 2
	mkdir -p "$dir"
	for ((attempt = 0; attempt < 5; attempt++)); do
		AGENT_PORT=$(free_agent_port)
		{
			echo "AllowRoot=1"
			echo "PidFile=$dir/agent.pid"
			echo "LogType=file"
			echo "LogFile=$dir/agent.log"
			echo "ListenIP=127.0.0.1"
			echo "ListenPort=$AGENT_PORT"
			echo "StartAgents=$workers"
			echo "Server=127.0.0.1"
			echo "Hostname=bench"
			echo "Timeout=30"
			printf '%s\n' "$@"
		} >"$dir/agent.conf"
		: >"$dir/agent.log"
		"$AGENTD" -c "$dir/agent.conf" -f >/dev/null 2>"$dir/agent.err" &
		AGENT_PID=$!
		AGENTS+=("$AGENT_PID")
		for ((i = 0; i < 150; i++)); do
			kill -0 "$AGENT_PID" 2>/dev/null || break
			if grep -q "started \[main process\]" "$dir/agent.log" &&
				"$BIN/mvk_bench_load" -p "$AGENT_PORT" -k agent.ping -n 1 >/dev/null 2>&1; then
				sleep 1 # the workers that do not listen come up too
				AGENT_PIDS+=("$AGENT_PID" $(children "$AGENT_PID"))
				return 0
			fi
			sleep 0.1
		done
		stop_agent "$AGENT_PID"
		echo "agent $name did not start on port $AGENT_PORT, retrying:" >&2
		tail -3 "$dir/agent.log" "$dir/agent.err" >&2
	done
	echo "agent $name does not start" >&2
	exit 1
}

# start_helper PROGRAM ARGS...: a program that prints its port first; sets HELPER_PID, HELPER_PORT
start_helper() {
	local out=$TMP/helper.$RANDOM i
	"$@" >"$out" &
	HELPER_PID=$!
	HELPERS+=("$HELPER_PID")
	for ((i = 0; i < 100; i++)); do
		HELPER_PORT=$(head -1 "$out" 2>/dev/null)
		[ -n "$HELPER_PORT" ] && { HELPER_OUT=$out; return 0; }
		sleep 0.05
	done
	echo "$1 did not start" >&2
	exit 1
}

# CPU nanoseconds of a process, as the scheduler accounts them; the clock ticks of
# /proc/<pid>/stat (10 ms each) where the kernel keeps no such account
TICK_NS=$((1000000000 / $(getconf CLK_TCK)))
proc_cpu_ns() {
	local ns stat
	if read -r ns _ <"/proc/$1/schedstat" 2>/dev/null; then
		echo "$ns"
	elif stat=$(cat "/proc/$1/stat" 2>/dev/null); then
		read -r -a stat <<<"${stat##*) }"
		echo $(((stat[11] + stat[12]) * TICK_NS))
	else
		echo 0
	fi
}

# CPU nanoseconds of a process and its children
tree_cpu_ns() {
	local sum=0 pid
	for pid in "$1" $(children "$1"); do
		sum=$((sum + $(proc_cpu_ns "$pid")))
	done
	echo "$sum"
}

# the CPU nanoseconds of an idle agent's or floor model's main process, of its first
# child (the collector, forked first) and of all its other children (the listeners)
role_cpu_ns() {
	local main first=1 collector=0 listeners=0 pid
	main=$(proc_cpu_ns "$1")
	for pid in $(children "$1" | sort -n); do
		if [ "$first" -eq 1 ]; then
			collector=$(proc_cpu_ns "$pid") first=0
		else
			listeners=$((listeners + $(proc_cpu_ns "$pid")))
		fi
	done
	echo "$main $collector $listeners"
}

tree_pss_kib() {
	local pid
	for pid in "$1" $(children "$1"); do
		cat "/proc/$pid/smaps_rollup" 2>/dev/null
	done | awk '$1 == "Pss:" { sum += $2 } END { print sum + 0 }'
}

field() {
	local v
	v=$(sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$2" | head -1)
	echo "${v:-0}"
}

# median min max of the numbers given
stats() {
	printf '%s\n' "$@" | sort -g | awk '{ a[NR] = $1 }
		END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print m, a[1], a[NR] }'
}

echo "$CPU_SPLIT; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-58s | %-22s | %-22s | %-24s | %s\n' "measure" "movrik" "reference" "ratio (median, min-max)" "goal"
line() { printf '%-58s | %-22s | %-22s | %-24s | %s\n' "$@"; }

# row MEASURE UNIT FORMAT KIND OP GOAL REFNAME [FAILURES]: movrik figures in M[],
# reference figures in R[]; KIND "direct" takes movrik/reference as the ratio, "inverse"
# reference/movrik (a speed ratio from times); OP "info" shows the ratio without a goal.
# FAILURES, when given, says what failed: the figures then stand on runs that did not
# do the work asked, so the row is failed whatever its ratio.
row() {
	local measure=$1 unit=$2 fmt=$3 kind=$4 op=$5 goal=$6 refname=$7 failures=${8:-} i ratios=() m r q met
	for ((i = 0; i < ${#M[@]}; i++)); do
		if [ "$kind" = direct ]; then
			ratios+=("$(awk -v a="${M[i]}" -v b="${R[i]}" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }')")
		else
			ratios+=("$(awk -v a="${M[i]}" -v b="${R[i]}" 'BEGIN { printf "%.4f", (a > 0 ? b / a : 0) }')")
		fi
	done
	read -r m _ <<<"$(stats "${M[@]}")"
	read -r r _ <<<"$(stats "${R[@]}")"
	read -r q qmin qmax <<<"$(stats "${ratios[@]}")"
	if [ -n "$failures" ]; then
		met="FAILED: $failures"
	elif [ "$op" = info ]; then
		met=informational
	else
		met="$op $goal: $(awk -v q="$q" -v g="$goal" -v op="$op" \
			'BEGIN { ok = op == ">=" ? q >= g : q <= g; print ok ? "met" : "NOT met" }')"
	fi
	line "$measure" "$(printf "$fmt %s" "$m" "$unit")" "$(printf "$fmt %s" "$r" "$unit") $refname" \
		"$(printf '%.2f (%.2f-%.2f)' "$q" "$qmin" "$qmax")" "$met"
}

# load PID PORT KEY CLIENTS EXPECT: one timed load run on the server PID listens for;
# sets RPS (answered requests per second), FAILED (requests failed or answered wrongly),
# SERVER_CPU and LOAD_CPU (seconds of CPU of all the server's processes and of the load
# generator in the run) and CPU_PER_REQUEST (the server's, in microseconds)
load() {
	local pid=$1 port=$2 key=$3 clients=$4 expect=$5 before after out
	before=$(tree_cpu_ns "$pid")
	out=$("${PIN_LOAD[@]}" "$BIN/mvk_bench_load" -p "$port" -k "$key" -c "$clients" -d "$PASSIVE_SECONDS" \
		-e "$expect")
	after=$(tree_cpu_ns "$pid")
	RPS=$(field rps "$out")
	FAILED=$(($(field failed "$out") + $(field odd "$out")))
	# a client that printed no counts did not run
	grep -q "requests=" <<<"$out" || FAILED=$((FAILED + 1))
	SERVER_CPU=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
	CPU_PER_REQUEST=$(awk -v a="$before" -v b="$after" -v n="$(field requests "$out")" \
		'BEGIN { printf "%.2f", (n > 0 ? (b - a) / 1e3 / n : 0) }')
	LOAD_CPU=$(field cpu "$out")
}

median() {
	local m
	read -r m _ <<<"$(stats "$@")"
	echo "$m"
}

# the median of an even number of figures falls between two of them
seconds_median() { printf '%.3f' "$(median "$@")"; }

# passive ROWNAME KEY CLIENTS EXPECT: load on the agent and on the responder, one after
# the other, in windows that take turns at which goes first: the agent in windows 1, 3,
# ..., the pool in windows 2, 4, ..., so that a machine warming up or cooling down
# across a window weighs on both alike
passive() {
	local measure=$1 key=$2 clients=$3 expect=$4 i side order failed=0 failures='' mc=() mg=() mq=() rc=() rg=() rq=()
	M=() R=()
	for ((i = 0; i < WINDOWS; i++)); do
		order=(agent pool)
		((i % 2 == 0)) || order=(pool agent)
		for side in "${order[@]}"; do
			if [ "$side" = agent ]; then
				load "$AGENT_PID" "$AGENT_PORT" "$key" "$clients" "$expect"
				M+=("$RPS") mc+=("$SERVER_CPU") mg+=("$LOAD_CPU") mq+=("$CPU_PER_REQUEST")
			else
				load "$RESPONDER_PID" "$RESPONDER_PORT" "$key" "$clients" "$expect"
				R+=("$RPS") rc+=("$SERVER_CPU") rg+=("$LOAD_CPU") rq+=("$CPU_PER_REQUEST")
			fi
			failed=$((failed + FAILED))
		done
	done
	[ "$failed" -eq 0 ] || failures="$failed requests failed or were answered wrongly"
	row "$measure" "req/s" "%.0f" direct ">=" 0.8 "(C pool)" "$failures"
	# with one client each request waits for the one before, so the rate of both sides
	# is bounded by the same round trip; the CPU each request costs still shows the work
	M=("${mq[@]}") R=("${rq[@]}")
	row "    CPU per request, all server processes" "us" "%.1f" direct info - "(C pool)" "$failures"
	echo "    CPU s in ${PASSIVE_SECONDS} s (medians): movrik $(seconds_median "${mc[@]}"), its load generator" \
		"$(seconds_median "${mg[@]}"); C pool $(seconds_median "${rc[@]}"), its load generator" \
		"$(seconds_median "${rg[@]}")"
}

# --- fixtures -------------------------------------------------------------------------

# 1 GiB of 128-byte log lines; one line in a hundred has a 5xx status. The checksums
# read it as well. Then 256 MiB of such lines with Cyrillic words, valid UTF-8 to the end
# of every line.
python3 - "$TMP/chunk" "$TMP/chunk.cyrillic" <<'EOF'
import sys
for path, app, items in ((sys.argv[1], "app", "api/v1/items"), (sys.argv[2], "приложение", "товары")):
    lines = []
    for i in range(8192):
        status = 503 if i % 100 == 0 else 200
        text = "2026-12-26T23:%02d:%02d.%06d web%02d %s[%05d]: GET /%s/%06d status=%d bytes=%d" % (
            i // 60 % 60, i % 60, i * 7919 % 1000000, i % 16, app, i * 31 % 100000, items, i, status,
            i * 13 % 99991)
        line = text.encode()
        assert len(line) <= 127, line
        lines.append(line.ljust(127) + b"\n")
    with open(path, "wb") as f:
        f.write(b"".join(lines))
EOF
BIG=$TMP/big.log
CYRILLIC=$TMP/cyrillic.log
for ((i = 0; i < 1024; i++)); do cat "$TMP/chunk"; done >"$BIG"
for ((i = 0; i < 256; i++)); do cat "$TMP/chunk.cyrillic"; done >"$CYRILLIC"
rm -f "$TMP/chunk" "$TMP/chunk.cyrillic"
PATTERN='status=5[0-9]{2}'

# 100 directories of 1000 empty files for the count
mkdir -p "$TMP/tree"
for d in $(seq -w 0 99); do
	mkdir "$TMP/tree/d$d" && (cd "$TMP/tree/d$d" && touch f{000..999})
done
# 20,000 files with two names each: 40,000 hard-linked entries for the size
mkdir -p "$TMP/links/a"
for d in $(seq -w 0 19); do
	mkdir "$TMP/links/a/d$d" && (cd "$TMP/links/a/d$d" && touch f{000..999})
done
cp -al "$TMP/links/a" "$TMP/links/b"
# 10,000 directories one inside the other, deeper than a path may be long, each beside
# the next with two directories holding a file and a subdirectory with a file: at every
# level directories wait to be listed after the levels below (90,000 entries)
python3 - "$TMP/deep" <<'EOF'
import os, sys
os.mkdir(sys.argv[1])
level = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
def made(parent, name):
    os.mkdir(name, dir_fd=parent)
    return os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=parent)
def file(parent, name):
    os.close(os.open(name, os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=parent))
for _ in range(10000):
    for side in ("a", "b"):
        s = made(level, side)
        file(s, "f")
        sub = made(s, "sub")
        file(sub, "f")
        os.close(sub)
        os.close(s)
    below = made(level, "d")
    os.close(level)
    level = below
os.close(level)
EOF

# --- idle CPU --------------------------------------------------------------------------
# An idle agent (StartAgents=10, no active checks) against the floor model, the same
# twelve processes making only the calls the design asks of them each second
# (bench/README.md lists them), and, for information, one process that reads the
# collector's files once a second. All three run side by side and are measured over the
# same seconds, so that they see the same machine; all are started anew for each window,
# their start-up outside it. Processes that wake at the same moments on the same CPUs
# slow each other down by an amount that depends on which started first (two copies of
# the floor model measured so differ by up to a tenth), so the agent and the floor model
# take turns at starting first, a random part of a second apart, in an even number of
# windows (the repeats, rounded up).

# ms_between BEFORE AFTER: the growth of each of the figures, in milliseconds
ms_between() {
	awk -v a="$1" -v b="$2" 'BEGIN { n = split(a, x, " "); split(b, y, " ")
		for (i = 1; i <= n; i++) printf "%s%.3f", (i > 1 ? " " : ""), (y[i] - x[i]) / 1e6 }'
}

# median of column K of the lines given, to two decimals
column_median() {
	local k=$1
	shift
	printf '%.2f' "$(median $(printf '%s\n' "$@" | awk -v k="$k" '{ print $k }'))"
}

start_floor() {
	mkdir -p "$TMP/floor$1"
	: >"$TMP/floor$1/floor.log"
	start_helper "$BIN/mvk_bench_idle_floor" -l 10 -L "$TMP/floor$1/floor.log"
	FLOOR_PID=$HELPER_PID
	AGENT_PIDS+=("$FLOOR_PID" $(children "$FLOOR_PID"))
}

pause_within_second() { sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.3f", r / 32768 }')"; }

M=() R=() S=() MR=() RR=()
for ((i = 0; i < WINDOWS; i++)); do
	if ((i % 2 == 0)); then
		start_agent "idle$i" 10
		pause_within_second
		start_floor "$i"
	else
		start_floor "$i"
		pause_within_second
		start_agent "idle$i" 10
	fi
	start_helper "$BIN/mvk_bench_idle"
	SAMPLER_PID=$HELPER_PID
	sleep 2
	a0=$(role_cpu_ns "$AGENT_PID") f0=$(role_cpu_ns "$FLOOR_PID") s0=$(proc_cpu_ns "$SAMPLER_PID")
	sleep "$IDLE_SECONDS"
	a1=$(role_cpu_ns "$AGENT_PID") f1=$(role_cpu_ns "$FLOOR_PID") s1=$(proc_cpu_ns "$SAMPLER_PID")
	stop_helper "$SAMPLER_PID"
	stop_helper "$FLOOR_PID"
	stop_agent "$AGENT_PID"
	MR+=("$(ms_between "$a0" "$a1")") RR+=("$(ms_between "$f0" "$f1")")
	M+=("$(awk '{ print $1 + $2 + $3 }' <<<"${MR[i]}")")
	R+=("$(awk '{ print $1 + $2 + $3 }' <<<"${RR[i]}")")
	S+=("$(ms_between "$s0" "$s1")")
done
row "idle CPU over ${IDLE_SECONDS} s, main+collector+10 listeners" "ms" "%.1f" direct "<=" 1.15 "(floor model)"
echo "    ms (medians) of main, collector and all listeners: movrik $(column_median 1 "${MR[@]}")," \
	"$(column_median 2 "${MR[@]}"), $(column_median 3 "${MR[@]}"); floor model $(column_median 1 "${RR[@]}")," \
	"$(column_median 2 "${RR[@]}"), $(column_median 3 "${RR[@]}")"
R=("${S[@]}")
row "idle CPU against one C process sampling /proc (information)" "ms" "%.1f" direct info - "(one process)"
echo "    scheduler CPU time in the same seconds of the idle agent, of the floor model of its 12 processes" \
	"and of one process reading /proc/stat and /proc/meminfo once a second, in $WINDOWS windows: the" \
	"agent started first in windows 1, 3, ..., the floor model in windows 2, 4, ..."

# --- passive checks, StartAgents=10 ----------------------------------------------------

start_agent passive10 10
A10=$AGENT_PID
A10_PORT=$AGENT_PORT
PSS_START=$(tree_pss_kib "$A10")

WARM_UP=$("${PIN_LOAD[@]}" "$BIN/mvk_bench_load" -p "$A10_PORT" -k agent.ping -c 16 -n 10000)
PSS_AFTER=$(tree_pss_kib "$A10")
PSS_FAILURES=$(($(field failed "$WARM_UP") + $(field odd "$WARM_UP")))
grep -q "requests=" <<<"$WARM_UP" || PSS_FAILURES=$((PSS_FAILURES + 1))

echo "    passive rows: $CPU_SPLIT; the C pool's processes wake as the agent's listeners do (each waits in" \
	"an epoll set of its own holding the listening socket as exclusive), so one client is served by one" \
	"process on both sides and the ratio compares the work per request, not the wake policies"
start_helper "$BIN/mvk_bench_responder" -x -k 10 -r 1234567
RESPONDER_PID=$HELPER_PID
RESPONDER_PORT=$HELPER_PORT
for clients in 1 16 64; do
	passive "passive system.uptime, StartAgents=10, $clients client(s)" system.uptime "$clients" number
done
stop_helper "$RESPONDER_PID"

# --- file and directory metrics --------------------------------------------------------
# Each value is asked once through the running agent's passive port with the C client,
# so the figure is the check itself plus one loopback exchange (well under a
# millisecond), not the start-up of a one-shot agent. The reference is the tool's whole
# run, its own start-up included. The files are in the page cache (just written).

# metric NAME KEY KIND OP GOAL REFNAME REFCOMMAND...: agent time vs reference time.
# A run fails when the agent gives no value, when the reference exits with an error or
# when the two values differ (the reference prints its value first on its first line).
metric() {
	local measure=$1 key=$2 kind=$3 op=$4 goal=$5 refname=$6 i out answered timed value ref_value bad=0 failures=''
	shift 6
	M=() R=()
	for ((i = 0; i < RUNS; i++)); do
		answered=1
		out=$("$BIN/mvk_bench_load" -p "$A10_PORT" -k "$key" -n 1 -v) || answered=0
		value=$(sed -n 's/^reply=//p' <<<"$out")
		M+=("$(field seconds "$out")")
		# the reference's output goes to a file read after its clock has stopped
		timed=$("$BIN/mvk_bench_time" -o "$TMP/reference.out" "$@")
		R+=("$(field seconds "$timed")")
		ref_value=
		read -r ref_value _ <"$TMP/reference.out"
		if [ "$answered" = 0 ] || [ "$(field status "$timed")" != 0 ] || [ -z "$value" ] ||
			[ "$value" != "$ref_value" ]; then
			bad=$((bad + 1))
		fi
	done
	[ "$bad" -eq 0 ] || failures="$bad runs failed or disagreed, of $RUNS"
	row "$measure" "s" "%.3f" "$kind" "$op" "$goal" "$refname" "$failures"
	echo "    values: movrik [$value], reference [$ref_value]"
}

echo "    file and directory checks: one request each through the running agent's passive port, so no start-up" \
	"is in the figure; the references are timed as whole runs, their start-up included, by a small C timer" \
	"that spawns them with their output in a file (no shell, pipe or reader of their output in the time)"
metric "vfs.file.md5sum, 1 GiB (speed ratio)" "vfs.file.md5sum[$BIG]" inverse ">=" 1.0 md5sum md5sum "$BIG"
metric "vfs.file.cksum[,sha256], 1 GiB (speed ratio)" "vfs.file.cksum[$BIG,sha256]" inverse ">=" 0.9 openssl \
	openssl dgst -sha256 -r "$BIG"
metric "vfs.file.cksum (crc32), 1 GiB (speed ratio)" "vfs.file.cksum[$BIG]" inverse ">=" 0.5 cksum cksum "$BIG"
metric "vfs.dir.count, 100k files (time ratio)" "vfs.dir.count[$TMP/tree]" direct "<=" 1.3 "C walk" \
	"$BIN/mvk_bench_dirwalk" "$TMP/tree"
metric "vfs.dir.size, 40k hard-linked entries (time ratio)" "vfs.dir.size[$TMP/links]" direct "<=" 1.2 "du -sb" \
	du -sb "$TMP/links"
metric "vfs.dir.count, 10,000 levels branching (time ratio)" "vfs.dir.count[$TMP/deep]" direct "<=" 1.5 \
	"find | wc -l" sh -c 'find "$1" -mindepth 1 | wc -l' sh "$TMP/deep"

PSS_VERDICT=informational
[ "$PSS_FAILURES" -eq 0 ] || PSS_VERDICT="FAILED: $PSS_FAILURES of the 10,000 requests failed or were answered wrongly"
line "idle agent PSS (main+workers) after 10,000 requests" "$(awk -v k="$PSS_AFTER" 'BEGIN { printf "%.1f MiB", k / 1024 }')" \
	"$(awk -v k="$PSS_START" 'BEGIN { printf "%.1f MiB at start", k / 1024 }')" \
	"$(awk -v a="$PSS_AFTER" -v b="$PSS_START" 'BEGIN { printf "%.2f", a / b }')" "$PSS_VERDICT"
stop_agent "$A10"

# --- passive agent.ping, StartAgents=20 ------------------------------------------------

start_agent passive20 20
start_helper "$BIN/mvk_bench_responder" -x -k 20 -r 1
RESPONDER_PID=$HELPER_PID
RESPONDER_PORT=$HELPER_PORT
passive "passive agent.ping, StartAgents=20, 1 client" agent.ping 1 same
stop_helper "$RESPONDER_PID"
stop_agent "$AGENT_PID"

# --- log.count -------------------------------------------------------------------------
# log.count is an active check: a fake server hands the item to a fresh agent (a new
# item starts at the beginning of the file) and reports the CPU time of all the agent's
# processes from the hand-out to the value's arrival; the agent's start-up falls before.

# log_count MEASURE FILE PATTERN GREP_PATTERN OP GOAL: one row, the agent's count of the
# lines matching PATTERN against grep -cE GREP_PATTERN, which must count the same lines
log_count() {
	local measure=$1 file=$2 pattern=$3 grep_pattern=$4 op=$5 goal=$6 key i bad=0 failures='' out timed
	M=() R=()
	key="log.count[$file,\"$pattern\",,10000]"
	for ((i = 0; i < RUNS; i++)); do
		start_helper "${PIN_LOAD[@]}" "$BIN/mvk_bench_active_server" -k "$key" -P "$TMP/log$i/agent.pid" -t 300
		SERVER_PID=$HELPER_PID
		start_agent "log$i" 1 "ServerActive=127.0.0.1:$HELPER_PORT" "RefreshActiveChecks=1" "BufferSend=1"
		wait "$SERVER_PID"
		stop_helper "$SERVER_PID"
		out=$(tail -1 "$HELPER_OUT")
		stop_agent "$AGENT_PID"
		M+=("$(field cpu "$out")")
		value=$(field value "$out")
		timed=$("$BIN/mvk_bench_time" -o "$TMP/grep.out" grep -cE "$grep_pattern" "$file")
		R+=("$(field cpu "$timed")")
		ref_value=
		read -r ref_value <"$TMP/grep.out"
		# no value in time, an error from grep or two counts that differ
		if [ "$(field status "$timed")" != 0 ] || [ -z "$value" ] || [ "$value" != "$ref_value" ]; then
			bad=$((bad + 1))
		fi
	done
	[ "$bad" -eq 0 ] || failures="$bad runs failed or disagreed, of $RUNS"
	row "$measure" "s CPU" "%.3f" direct "$op" "$goal" "grep -cE" "$failures"
	echo "    values: movrik [$value], reference [$ref_value]"
}

log_count "log.count, 1 GiB, 1 % of lines match (CPU time ratio)" "$BIG" "$PATTERN" "$PATTERN" "<=" 2.5
echo "    CPU of all agent processes from the item's hand-out by a fake active server to its value's" \
	"arrival (start-up excluded), against grep's user+system time"
# Where the PCRE2 library's machine code gets \S, \W or \D wrong beyond ASCII, a pattern
# naming one of them is compiled with it spelled as a class ([^\s]), which keeps the
# machine code; a pattern whose text is not read for that (here: extended mode) is matched
# by the interpreter on lines beyond ASCII. The two rows count the same lines, so they show
# what the interpreter costs. Neither has a literal start, so every line is matched.
log_count "log.count, 256 MiB Cyrillic, \\S+ status=5[0-9]{2}" "$CYRILLIC" '\S+ status=5[0-9]{2}' \
	'[^[:space:]]+ status=5[0-9]{2}' info -
log_count "log.count, 256 MiB Cyrillic, the same, extended mode" "$CYRILLIC" '(?x)\S+\ status=5[0-9]{2}' \
	'[^[:space:]]+ status=5[0-9]{2}' info -

# --- sender ----------------------------------------------------------------------------

VALUES=100000
awk -v n="$VALUES" 'BEGIN { for (i = 0; i < n; i++)
	printf "host%d system.cpu.load[all,avg%d] %d.%03d\n", i % 10, i % 15, i, i % 1000 }' >"$TMP/values.txt"
M=()
bad=0 verdict=informational
for ((i = 0; i < RUNS; i++)); do
	start_helper "${PIN_LOAD[@]}" "$BIN/mvk_bench_sender_server" -n "$VALUES" -t 300
	SERVER_PID=$HELPER_PID
	timed=$("$BIN/mvk_bench_time" -o "$TMP/sender.out" "$SENDER" -z 127.0.0.1 -p "$HELPER_PORT" -i "$TMP/values.txt")
	wait "$SERVER_PID"
	stop_helper "$SERVER_PID"
	got=$(field values "$(tail -1 "$HELPER_OUT")")
	if ! grep -q "sent: $VALUES;" "$TMP/sender.out" || [ "$got" != "$VALUES" ]; then
		echo "    sender run $i: $(tail -1 "$TMP/sender.out"), server counted $got values" >&2
		bad=$((bad + 1))
	fi
	M+=("$(awk -v n="$VALUES" -v t="$(field seconds "$timed")" 'BEGIN { printf "%.0f", (t > 0 ? n / t : 0) }')")
done
[ "$bad" -eq 0 ] || verdict="FAILED: $bad runs did not deliver every value, of $RUNS"
read -r m mmin mmax <<<"$(stats "${M[@]}")"
line "sender, $VALUES values in batches of 250 (C fake server)" "$m values/s" "none" "- (runs $mmin-$mmax)" "$verdict"

echo "$WINDOWS windows of the idle and passive rows, $RUNS runs of the single-check rows, run time $(awk -v a="$RUN_START" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s," \
	"load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
