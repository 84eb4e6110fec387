#!/usr/bin/env bash
# Installs what the build needs, then builds and runs every test twice: a normal
# build, and one with AddressSanitizer and UndefinedBehaviorSanitizer. Fuzz targets
# run for a bounded time in a clang build. Any failure stops the run; the skips listed up
# to then are printed on the way out.
set -euo pipefail
cd "$(dirname "$0")"

# only what is missing is installed: an ordinary user on a host that has every package
# runs the suite without root
bash scripts/install_packages.sh

jobs=$(nproc)

# CTest reports a skipped test as skipped; each run's skips are listed with their reasons
# (an end-to-end suite names each of its tests that skipped), and a skip for want of a
# package (tests/support/skip.h) fails the run: packages.txt installs every package a test
# needs
skips() {
	local listed status=0
	listed=$(python3 scripts/skipped_tests.py "build/$1/junit.xml" packages.txt) || status=$?
	if [ -n "$listed" ]; then
		printf 'skipped in %s:\n%s\n' "$1" "$listed" >>build/skipped.txt
	else
		echo "no test was skipped in $1" >>build/skipped.txt
	fi
	[ "$status" -eq 0 ] || exit 1
}

# runs one build's tests (its directory, the time-out of a test) and lists their skips,
# also when a test failed
run_tests() {
	local status=0
	rm -f "build/$1/junit.xml"
	(cd "build/$1" && ctest -j"$jobs" --output-on-failure --timeout "$2" --output-junit junit.xml) || status=$?
	[ ! -f "build/$1/junit.xml" ] || skips "$1"
	return "$status"
}
mkdir -p build
: >build/skipped.txt
# a run that fails still shows what was skipped before it stopped
trap 'status=$?; [ "$status" -eq 0 ] || cat build/skipped.txt; exit "$status"' EXIT

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j"$jobs"
run_tests release 300

export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Debug -DMVK_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs"
run_tests sanitize 600

if ls tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMVK_FUZZ=ON \
		-DMVK_TESTS=OFF >/dev/null
	cmake --build build/fuzz -j"$jobs"
	fuzz_seconds=${MVK_FUZZ_SECONDS:-30}
	# One target for a bounded time. A fixed seed makes a run repeatable, so a red run can
	# be replayed and a green one stays green. The committed seeds (tests/fuzz/seeds/<target>)
	# are read, never written: libFuzzer adds what it finds to the first directory only, and
	# crash, leak and time-out files go under build/ too. An input is never longer than the
	# "// max_len: N reason" line of the target's source says its kind of input can be.
	fuzz_target() {
		local target=$1 name max_len status=0
		local -a args=()
		name=$(basename "$target")
		max_len=$(sed -n 's|^// max_len: \([0-9][0-9]*\) .*|\1|p' "tests/fuzz/${name#fuzz_}_fuzz.cpp" | head -n 1)
		if [ -n "$max_len" ]; then
			args+=("-max_len=$max_len")
		fi
		mkdir -p "build/fuzz/corpus/$name" "build/fuzz/artifacts/$name"
		args+=("build/fuzz/corpus/$name")
		if [ -d "tests/fuzz/seeds/$name" ]; then
			args+=("tests/fuzz/seeds/$name")
		fi
		"$target" -seed=1 -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
			-artifact_prefix="build/fuzz/artifacts/$name/" "${args[@]}" >"build/fuzz/$name.log" 2>&1 || status=$?
		echo "$status" >"build/fuzz/$name.status"
	}
	# side by side, but never more at once than there are CPUs: a starved target finds less
	# in its time and may report a time-out that is not there
	names=()
	for target in build/fuzz/fuzz_*; do
		[ -x "$target" ] || continue
		while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
			wait -n || true
		done
		names+=("$(basename "$target")")
		echo "fuzzing ${names[-1]} for $fuzz_seconds seconds"
		rm -f "build/fuzz/${names[-1]}.status"
		fuzz_target "$target" &
	done
	wait
	failed=0
	for name in "${names[@]}"; do
		if [ "$(cat "build/fuzz/$name.status" 2>/dev/null)" != 0 ]; then
			echo "fuzz target $name failed (its input is under build/fuzz/artifacts/$name/):"
			tail -50 "build/fuzz/$name.log"
			failed=1
		fi
	done
	[ "$failed" -eq 0 ] || exit 1
fi
cat build/skipped.txt
echo "all test suites passed"
