#!/usr/bin/env bash
# Installs the build into a staging directory as a packager would and starts the
# installed agent as root, as a daemon, on the installed configuration left exactly as
# installed: it must answer agent.ping as its unprivileged user and stop on SIGTERM
# without leaving its PID file, a process or a System V object. A second install must
# keep a configuration the operator has changed. The README's removal steps, run as
# written against the staged files, must stop the agent (and nothing else), print nothing
# once it is stopped, and leave nothing of an install behind.
#
# The daemon runs in private mount, network, IPC and PID namespaces: the installed file
# names port 10050 and files in /tmp, which other tests, other builds or an agent of the
# host may use, so it gets a loopback, a /tmp, an IPC space and a process table of its
# own, and everything in them goes when the namespaces end, even when this test fails.
set -euo pipefail

fail() {
	echo "FAIL: $*"
	exit 1
}

# The README's removal steps for --prefix /usr/local, as written: the line that stops the
# agent, then the lines that remove the files. They are run here against the staged
# install, so the README says what works.
readme="$(dirname "$(realpath "$0")")/../../README.md"
removal_steps() {
	awk '/For `--prefix \/usr\/local`, as root:$/ { found = 1; next }
	     found && /^    / { print substr($0, 5); taken = 1; next }
	     found && taken { exit }' "$readme"
}

# The part run inside the namespaces: $1 is the staging directory, $2 the prefix.
in_namespace() {
	local stage="$1" prefix="$2"
	local agent get conf
	local pidfile=/tmp/movrik_agentd.pid logfile=/tmp/movrik_agentd.log
	local nobody_ids="$(id -u nobody) $(id -g nobody) $(id -G nobody)"

	# A fresh /tmp like a host's after boot; the staging directory may itself be under
	# /tmp, so it is put back in the new one from a descriptor opened before.
	exec 3<"$stage"
	mount -t tmpfs -o mode=1777,size=64m movrik_install_tmp /tmp
	mkdir -p "$stage"
	mount --no-canonicalize --bind /proc/self/fd/3 "$stage"
	exec 3<&-
	ip link set lo up
	agent=$(realpath "$stage$prefix/sbin/movrik_agentd")
	get="$stage$prefix/bin/movrik_get"
	conf="$stage/etc/movrik/movrik_agentd.conf"

	# every process in these namespaces that runs the installed agent
	agent_pids() {
		local proc
		for proc in /proc/[0-9]*; do
			[ "$(readlink "$proc/exe" 2>/dev/null)" = "$agent" ] && echo "${proc#/proc/}"
		done
		return 0
	}
	show_log() {
		echo "--- $logfile:"
		cat "$logfile" 2>/dev/null || echo "(none)"
	}
	sysv_objects() {
		ipcs -s | grep '^0x' || true
		ipcs -m | grep '^0x' || true
	}

	"$agent" -c "$conf" >/tmp/start.out 2>&1 || { cat /tmp/start.out; fail "the agent did not start"; }
	# the start returns once the daemon has detached; a fault before that is on the terminal
	[ ! -s /tmp/start.out ] || { cat /tmp/start.out; show_log; fail "the start printed errors"; }

	local reply="" deadline=$((SECONDS + 60)) gone=0
	until reply=$("$get" -s 127.0.0.1 -k agent.ping 2>&1) && [ "$reply" = 1 ]; do
		# a look at /proc may fall between the exit of a detaching parent and its child,
		# so the agent counts as ended when two looks in a row find no process of it
		if [ -z "$(agent_pids)" ]; then
			gone=$((gone + 1))
			[ "$gone" -lt 2 ] || { cat /tmp/start.out; show_log; fail "the agent ended at its start"; }
		else
			gone=0
		fi
		[ "$SECONDS" -lt "$deadline" ] || { echo "$reply"; show_log; fail "agent.ping got no answer"; }
		sleep 0.2
	done
	echo "agent.ping answered $reply"

	[ -f "$pidfile" ] || { show_log; fail "no PID file $pidfile"; }
	local main
	main=$(cat "$pidfile")
	[ "$(agent_pids | grep -cx "$main")" -eq 1 ] || { show_log; fail "$pidfile names $main, no agent"; }
	[ "$(stat -c '%U %a' "$pidfile" "$logfile" | tr '\n' ' ')" = "nobody 644 nobody 640 " ] ||
		{ ls -l /tmp; fail "the PID file and the log are not the user's with modes 644 and 640"; }

	# real, effective, saved and file system ids all the user's, and only its groups:
	# nothing left that could take root back
	local pid ids workers=0
	for pid in $(agent_pids); do
		ids="$(awk '/^Uid:/ {print $2}' "/proc/$pid/status") $(awk '/^Gid:/ {print $2}' "/proc/$pid/status")"
		ids="$ids $(awk '/^Groups:/ {$1 = ""; print}' "/proc/$pid/status" | xargs)"
		awk '/^(Uid|Gid):/ {if ($2 != $3 || $2 != $4 || $2 != $5) exit 1}' "/proc/$pid/status" ||
			{ grep -E '^(Uid|Gid)' "/proc/$pid/status"; fail "process $pid keeps other ids"; }
		[ "$ids" = "$nobody_ids" ] ||
			{ grep -E '^(Uid|Gid|Groups)' "/proc/$pid/status"; fail "process $pid is not nobody's"; }
		workers=$((workers + 1))
	done
	echo "$workers agent processes run as nobody"
	[ -n "$(sysv_objects)" ] || fail "no System V objects seen while the agent runs"

	# the README's stop line, pointed at the staged agent
	local stop out
	stop=$(removal_steps | head -n 1)
	[ -n "$stop" ] || fail "no removal steps in $readme"
	out=$(bash -c "${stop//\/usr\/local\/sbin\/movrik_agentd/$agent}" 2>&1) ||
		fail "the README's stop line failed with the agent running: $out"
	[ -z "$out" ] || fail "the README's stop line printed: $out"
	deadline=$((SECONDS + 60))
	while [ -n "$(agent_pids)" ]; do
		[ "$SECONDS" -lt "$deadline" ] || { ps -eo pid,user,stat,args; show_log; fail "processes left after SIGTERM"; }
		sleep 0.2
	done
	[ ! -e "$pidfile" ] || { show_log; fail "$pidfile left after the stop"; }
	# the main process may stay a zombie until this shell, the namespace's first process,
	# reaps it: that is no process left running
	[ -z "$(ps -u nobody -o stat= | grep -v '^Z' || true)" ] ||
		{ ps -u nobody -o pid,stat,args; fail "processes of nobody left"; }
	[ -z "$(sysv_objects)" ] || { sysv_objects; fail "System V objects left after the stop"; }
	grep -q "Movrik Agent stopped\." "$logfile" || { show_log; fail "no stop line in the log"; }
	! grep -E "Sanitizer|runtime error" "$logfile" || { show_log; fail "a sanitizer reported in the log"; }
	echo "stopped on SIGTERM: no PID file, process or System V object left"

	# once the agent is gone the stop line prints nothing and succeeds, and a PID file
	# left naming another process never gets that process signalled
	out=$(bash -c "${stop//\/usr\/local\/sbin\/movrik_agentd/$agent}" 2>&1) ||
		fail "the README's stop line failed with no agent running: $out"
	[ -z "$out" ] || fail "the README's stop line printed with no agent running: $out"
	sleep 60 &
	local other=$!
	echo "$other" >"$pidfile"
	out=$(bash -c "${stop//\/usr\/local\/sbin\/movrik_agentd/$agent}" 2>&1) || fail "$out"
	[ -z "$out" ] && kill -0 "$other" 2>/dev/null ||
		fail "the README's stop line signalled process $other, which is not the agent: $out"
	kill "$other"
	rm -f "$pidfile"
	echo "the README's stop line stops the agent only, and is silent without one"
}

if [ "${1:-}" = --in-namespace ]; then
	in_namespace "$2" "$3"
	exit 0
fi

build="$1"

if [ "$(id -u)" -ne 0 ]; then
	echo "skipped: the installed daemon is started as root, as on a host; this test needs root"
	exit 77
fi
for need in "ip iproute2" "ps procps"; do
	command -v "${need% *}" >/dev/null || { echo "missing package: ${need#* } (no ${need% *})"; exit 77; }
done
if ! unshare --mount --net --ipc --pid --fork true 2>/dev/null; then
	echo "skipped: cannot create the private namespaces the installed daemon runs in (unshare failed)"
	exit 77
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# --prefix /usr: the configuration goes where the agent looks without -c. Under the
# umask 0 of a careless shell the install still makes nothing others could write.
prefix=/usr
(umask 0 && DESTDIR="$stage" cmake --install "$build" --prefix "$prefix") >"$stage/install.log"

agent="$stage$prefix/sbin/movrik_agentd"
conf="$stage/etc/movrik/movrik_agentd.conf"
for file in "$agent" "$stage$prefix/bin/movrik_sender" "$stage$prefix/bin/movrik_get"; do
	[ -x "$file" ] || { cat "$stage/install.log"; fail "not installed: $file"; }
done
[ -f "$conf" ] || { cat "$stage/install.log"; fail "not installed: $conf"; }
[ "$(stat -c '%U %a' "$conf")" = "root 644" ] || fail "$conf is not root's with mode 644"
[ -z "$(find "$stage" -mindepth 1 -perm -o+w)" ] || { find "$stage" -perm -o+w; fail "the install made something world-writable"; }

default=$("$agent" -T 2>&1 | sed -n 's/^Validating configuration file "\(.*\)"$/\1/p' || true)
[ "$default" = "${conf#"$stage"}" ] || fail "the agent looks for \"$default\", the install wrote $conf"

"$agent" -V
"$agent" -c "$conf" -T

unshare --mount --net --ipc --pid --fork --kill-child --mount-proc --propagation private \
	bash "$0" --in-namespace "$stage" "$prefix"

echo "# changed by the operator" >>"$conf"
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$stage/install.log"
tail -n 1 "$conf" | grep -qx "# changed by the operator" ||
	fail "a second install overwrote $conf"

# under another prefix the file goes below that prefix, as the README says
DESTDIR="$stage" cmake --install "$build" --prefix /usr/local >"$stage/install.log"
[ -f "$stage/usr/local/etc/movrik/movrik_agentd.conf" ] ||
	{ cat "$stage/install.log"; fail "--prefix /usr/local did not write etc/movrik/movrik_agentd.conf"; }

# the README's removal lines leave nothing of that install
removal_steps | tail -n +2 | sed "s|/usr/local/|$stage/usr/local/|g" | bash -e ||
	fail "the README's removal lines failed"
left=$(find "$stage/usr/local" -name 'movrik*')
[ -z "$left" ] || fail "the README's removal lines left: $left"
echo "installed, started as a daemon, stopped, and kept the operator's configuration"
