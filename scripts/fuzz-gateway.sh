#!/usr/bin/env bash
# Builds the statement gateway's fuzzer (clang, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer, against Qt Core and SQLite) and runs it.
#
#   scripts/fuzz-gateway.sh [seconds] [work folder]
#
# seconds      how long to fuzz (default 600)
# work folder  build output, corpus and crash files (default: $TMPDIR or /tmp,
#              sub-folder medifolio-gateway-fuzz); the corpus is kept between runs
#
# Needs the Debian packages clang, libclang-rt-14-dev, qt6-base-dev and
# libsqlite3-dev. Not part of the CMake build or of CI.
set -euo pipefail

seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
work=${2:-${TMPDIR:-/tmp}/medifolio-gateway-fuzz}

for tool in clang++ pkg-config; do
  command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y clang libclang-rt-14-dev)" >&2; exit 1; }
done

mkdir -p "$work/corpus" "$work/artifacts"
binary="$work/gateway_fuzz"

echo "building $binary"
# The warnings every CMake target gets (medifolio_warnings).
clang++ -std=c++20 -g -O1 -fPIC -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2 \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  $(pkg-config --cflags Qt6Core) -I"$root/server" \
  "$root"/server/gateway/*.cpp "$root"/server/common/utf8check.cpp "$root/fuzz/gateway_fuzz.cpp" \
  $(pkg-config --libs Qt6Core) -lsqlite3 \
  -o "$binary"

# Seed corpus: one file per statement shape.
n=0
while IFS= read -r line; do
  [ -n "$line" ] || continue
  n=$((n + 1))
  printf '%s' "$line" > "$work/corpus/seed-$n"
done < "$root/fuzz/gateway_seeds.txt"
echo "seeded $n statements; fuzzing for $seconds s"

cd "$work"
exec "$binary" "$work/corpus" \
  -dict="$root/fuzz/gateway.dict" \
  -max_total_time="$seconds" \
  -max_len=4096 \
  -timeout=10 \
  -artifact_prefix="$work/artifacts/" \
  -print_final_stats=1
