#!/usr/bin/env bash
# Installs the build into a staging directory as a packager would, then runs the
# installed agent: its version, and a check of the installed sample configuration.
# A second install must keep a configuration the operator has changed.
set -euo pipefail
build="$1"
prefix=/usr/local
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$stage/install.log"

agent="$stage$prefix/sbin/movrik_agentd"
conf="$stage$prefix/etc/movrik_agentd.conf"
for file in "$agent" "$stage$prefix/bin/movrik_sender" "$stage$prefix/bin/movrik_get"; do
	[ -x "$file" ] || { echo "not installed: $file"; cat "$stage/install.log"; exit 1; }
done
[ -f "$conf" ] || { echo "not installed: $conf"; exit 1; }

"$agent" -V
"$agent" -c "$conf" -T

echo "# changed by the operator" >>"$conf"
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$stage/install.log"
tail -n 1 "$conf" | grep -qx "# changed by the operator" ||
	{ echo "a second install overwrote $conf"; exit 1; }
echo "installed and kept the operator's configuration"
