#!/bin/sh
# Builds the library and its tests four ways and runs every test of each:
# i386 (-m32), x86-64, and both under AddressSanitizer and
# UndefinedBehaviorSanitizer (only a 32-bit address space shows a position
# from outside that wraps it).  A fifth build, with clang, runs the fuzz
# test of the serialization context's buffer check and readers
# (tests/fuzz) for a bounded number of inputs.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages cmake ninja-build g++ g++-multilib googletest libgtest-dev pkg-config binutils
jobs=$(nproc)

run_build() {
  name=$1
  shift
  echo "== $name"
  cmake -S . -B "build/$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
  cmake --build "build/$name" -j "$jobs"
  ctest --test-dir "build/$name" --output-on-failure -j "$jobs"
}

run_build i386 -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32
run_build x86_64
run_build sanitize -DBITSLAB_SANITIZE=ON
run_build sanitize-i386 -DBITSLAB_SANITIZE=ON -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32

need_packages clang libclang-rt-14-dev
run_build fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBITSLAB_FUZZ=ON -DBUILD_TESTING=OFF
