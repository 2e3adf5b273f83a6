#!/bin/sh
# Builds the benchmark with optimisation and races bitslab against CRoaring,
# BitMagic and boost::dynamic_bitset, with the layout floor beside them.
#
#   sh tools/bench.sh [--i386] [DIR] [benchmark flags]
#
# Without --i386 it builds for this machine's own target (x86-64) in
# build/bench; with it for i386 in build/bench-i386: -m32, with Debian's
# i386 packages of CRoaring and Google Benchmark (the i386 architecture is
# added to dpkg when missing) and BitMagic and Boost header-only.  With a
# directory of sets (one file a set, comma-separated integers) it uses
# them; without one it runs every generated data set.  Further arguments go
# to Google Benchmark (e.g. --benchmark_min_time=0.2).
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh

target=native
if [ "${1:-}" = "--i386" ]; then
  target=i386
  shift
fi

need_packages cmake ninja-build g++ pkg-config bmagic libboost-dev
if [ "$target" = i386 ]; then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "adding the i386 architecture to dpkg"
    dpkg --add-architecture i386
  fi
  # need_packages refreshes the package lists when anything is missing.
  need_packages g++-multilib libbenchmark-dev:i386 libroaring-dev:i386
  build=build/bench-i386
  cmake -S bench -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 > /dev/null
else
  arch=$(dpkg --print-architecture)
  need_packages "libbenchmark-dev:$arch" "libroaring-dev:$arch"
  build=build/bench
  cmake -S bench -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
fi
cmake --build "$build"

# Three repetitions of each benchmark, interleaved at random so that a
# neighbour's burst on this shared machine does not fall on one library's
# runs alone; the table keeps the fastest.
exec "./$build/bitslab_bench" --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true "$@"
