#!/bin/sh
# Installs the build into a scratch prefix and uses it the way a consumer
# does: the example through pkg-config as strict C11, and a CMake project
# through find_package(bitslab).
set -eu
build=$1 src=$2 prefix=$3 cflags=${4:-}
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
pcdir=$(dirname "$(find "$prefix" -name bitslab.pc | head -n1)")
libdir=$(dirname "$pcdir")
for f in "$prefix/include/bitslab/bitslab.h" "$libdir/libbitslab.so" "$libdir/libbitslab.so.0" \
         "$libdir/cmake/bitslab/bitslabConfig.cmake"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
# Plain pkg-config: the file must describe the prefix it was installed to.
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs bitslab)
incdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=includedir bitslab)
if [ "$(cd "$incdir" && pwd -P)" != "$(cd "$prefix/include" && pwd -P)" ]; then
  echo "bitslab.pc does not describe $prefix: $flags"
  exit 1
fi
# shellcheck disable=SC2086
gcc -std=c11 -Wall -Wextra -pedantic -Werror $cflags "$src/examples/runlists.c" $flags -o "$prefix/runlists"
LD_LIBRARY_PATH=$libdir "$prefix/runlists" > "$prefix/runlists.out"
cat "$prefix/runlists.out"
cmake -S "$src/tests/consumer" -B "$prefix/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="$cflags" > /dev/null
cmake --build "$prefix/consumer" > /dev/null
LD_LIBRARY_PATH=$libdir "$prefix/consumer/consumer"
