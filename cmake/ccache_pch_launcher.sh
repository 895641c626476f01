#!/bin/sh
# Runs the compiler launcher given first (ccache) with the rest, after removing a precompiled
# header that is about to be made again. ccache takes a compile whose -include has a .gch beside
# it for one that reads that .gch, and keys the new header on the old one instead of on the
# headers it is made of: a header built from other sources (another worktree, an earlier edit)
# then comes back from the cache, and its users fail with redefinitions.
output=
making_header=false
previous=
for arg in "$@"; do
  case "$previous" in
    -o) output=$arg ;;
    -x) [ "$arg" = c++-header ] && making_header=true ;;
  esac
  previous=$arg
done
case "$output" in
  *.gch)
    if $making_header; then
      rm -f "$output"
      # The header is keyed on the contents of the files it is made of, never on their
      # preprocessed text: that text lacks their comments, but the header records each file's
      # digest, and a header made from other words of a file no longer stands for it.
      export CCACHE_DEPEND=1
    fi ;;
esac
exec "$@"
