#!/usr/bin/env bash
# Installs the Debian packages of packages.txt that are missing, with sudo when not root;
# with every package there it asks for nothing, so an ordinary user can build and test.
# Run from the top of the tree.
set -euo pipefail

missing=()
for package in $(grep -v '^#' packages.txt); do
	dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q ' installed$' || missing+=("$package")
done
if [ "${#missing[@]}" -ne 0 ]; then
	sudo=""
	[ "$(id -u)" -eq 0 ] || sudo="sudo"
	$sudo apt-get update -qq
	DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
