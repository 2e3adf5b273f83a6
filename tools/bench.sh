#!/bin/sh
# Builds the benchmark with optimisation and races bitslab against CRoaring,
# BitMagic and boost::dynamic_bitset.  With a directory of sets (one file a
# set, comma-separated integers) it uses them; without one it generates sets.
# Further arguments go to Google Benchmark (e.g. --benchmark_min_time=0.2).
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages cmake ninja-build g++ pkg-config libbenchmark-dev libroaring-dev bmagic libboost-dev
cmake -S bench -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build/bench
# Three repetitions of each benchmark; the table keeps the fastest.
exec ./build/bench/bitslab_bench --benchmark_repetitions=3 "$@"
