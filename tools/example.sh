#!/bin/sh
# Builds the library, installs it into build/prefix and runs the example
# program against the installed copy through pkg-config.
set -eu
cd "$(dirname "$0")/.."
. tools/deps.sh
need_packages cmake ninja-build gcc g++ pkg-config
prefix=$(pwd)/build/prefix
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" > /dev/null
cmake --build build/release
cmake --install build/release > /dev/null
pcdir=$(dirname "$(find "$prefix" -name bitslab.pc | head -n1)")
export PKG_CONFIG_PATH="$pcdir"
# shellcheck disable=SC2046
gcc -std=c11 -Wall -Wextra -pedantic -O2 examples/runlists.c $(pkg-config --cflags --libs bitslab) \
  -o build/runlists
LD_LIBRARY_PATH=$(pkg-config --variable=libdir bitslab) ./build/runlists
