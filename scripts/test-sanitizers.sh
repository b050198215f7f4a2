#!/usr/bin/env bash
# The unit, server and client tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a second build folder (default build-asan/),
# the server they start included. Any sanitizer report fails the test.
#
#   scripts/test-sanitizers.sh [ctest options...]
#
# Leak detection is off: Qt keeps a number of process-lifetime allocations
# (plugins, fonts, the event dispatcher) that LeakSanitizer reports at exit.
# The server tests check the server's resident memory against fixed bounds, so
# AddressSanitizer's quarantine of freed blocks is cut from 256 MB to 16 MB
# and freed pages go back to the system promptly. The tests run
# MEDIFOLIO_TEST_JOBS at a time (default 3), as in scripts/test.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${MEDIFOLIO_SANITIZE_BUILD_DIR:-$top/build-asan}
labels='^(unit|server|client)$'

# -O1 -g1: what the sanitizers need for usable speed and line numbers in their
# reports, built faster than -O2 -g.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DMEDIFOLIO_SANITIZE=ON -DMEDIFOLIO_BUILD_BENCH=OFF \
  -DMEDIFOLIO_WERROR="${MEDIFOLIO_WERROR:-OFF}" >/dev/null

# Only what those tests need: their executables and the server.
mapfile -t tests < <(cd "$build" && ctest -N -L "$labels" | sed -n 's/^ *Test *#[0-9]*: //p')
cmake --build "$build" -j"${MEDIFOLIO_JOBS:-$(nproc)}" --target medifolio-server "${tests[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:quarantine_size_mb=16:allocator_release_to_os_interval_ms=100}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
ctest -L "$labels" --output-on-failure --timeout 900 -j"${MEDIFOLIO_TEST_JOBS:-3}" "$@"
