#!/bin/sh
# Two build folders restore the same precompiled header from ccache, then each changes a header
# in it differently: the second must be built from its own header, not get the first one's from
# the cache. Then only a comment of the header changes, and a source that reads it: that source
# must still build. Needs ccache, cmake and ninja; without ccache there is nothing to test
# (skipped).
set -eu
source_dir=${1:?usage: ccache_pch_launcher_test.sh <source dir>}
command -v ccache >/dev/null || { echo "ccache not installed"; exit 77; }
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
export CCACHE_DIR="$root/cache" CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
for copy in first second; do
  mkdir -p "$root/$copy/include"
  printf '#pragma once\n// first words\nstruct value { int number = 1; };\n' > "$root/$copy/include/value.h"
  echo 'int anchor() { return 0; }' > "$root/$copy/anchor.cpp"
  printf '#include <value.h>\nint main() { return value().number; }\n' > "$root/$copy/main.cpp"
  cat > "$root/$copy/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.16)
project(pch_launcher CXX)
include($source_dir/cmake/Kestro.cmake)
add_library(headers STATIC anchor.cpp)
target_include_directories(headers PUBLIC include)
target_precompile_headers(headers PRIVATE <value.h>)
add_executable(program main.cpp)
target_link_libraries(program headers)
target_precompile_headers(program REUSE_FROM headers)
CMAKE
  cmake -S "$root/$copy" -B "$root/$copy/build" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$root/$copy/build" >/dev/null
done
sed -i 's/number = 1/number = 2/' "$root/first/include/value.h"
cmake --build "$root/first/build" >/dev/null
sed -i 's/number = 1/number = 5/' "$root/second/include/value.h"
cmake --build "$root/second/build" >/dev/null
status=0
"$root/second/build/program" || status=$?
if [ "$status" -ne 5 ]; then
  echo "the second build's program returns $status, its header says 5"
  exit 1
fi
# Comments are not in the preprocessed text: the header made again is the same for ccache.
sed -i 's|// first words|// other, longer words|' "$root/second/include/value.h"
printf '#include <value.h>\nint main() { return value().number + 1; }\n' > "$root/second/main.cpp"
if ! cmake --build "$root/second/build" >"$root/comment.log" 2>&1; then
  echo "a comment changed in the precompiled header, and a source that reads it no longer builds:"
  cat "$root/comment.log"
  exit 1
fi
echo "each build folder made its precompiled header from its own headers"
