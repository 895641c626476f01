#!/bin/sh
# wine_prefix.sh create|remove PREFIX: makes a fresh wine prefix, or ends its wine server and
# removes it. Every wine call has a time limit; a failure is reported, never passed over.
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all

case "$action" in
create)
  if [ -d "$prefix" ]; then
    timeout -k 5 30 wineserver -k 2>/dev/null || true
    timeout -k 5 60 wineserver -w 2>/dev/null || true
    rm -rf "$prefix"
  fi
  if ! timeout -k 10 300 wineboot --init; then
    echo "wineboot failed or timed out for $prefix" >&2
    exit 1
  fi
  # The registry reaches the disk when the server ends.
  timeout -k 10 120 wineserver -w
  if [ ! -f "$prefix/system.reg" ] || [ ! -d "$prefix/drive_c/windows/system32" ]; then
    echo "wine prefix $prefix is incomplete" >&2
    exit 1
  fi
  ;;
remove)
  timeout -k 5 30 wineserver -k 2>/dev/null || true
  timeout -k 5 60 wineserver -w 2>/dev/null || true
  rm -rf "$prefix"
  ;;
*)
  echo "usage: $0 create|remove PREFIX" >&2
  exit 2
  ;;
esac
