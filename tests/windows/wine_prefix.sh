#!/bin/sh
# wine_prefix.sh create|remove PREFIX: makes a fresh wine prefix, or ends its wine server and
# removes it. Every wine call has a time limit; a failure is reported, never passed over.
set -eu
action=$1
prefix=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all

# The server ends on its own once the programs have ended and writes the registry back, while
# wine's own services are still ending: the removal is tried again until they are gone.
remove_prefix() {
  if ! timeout -k 5 60 wineserver -w; then
    timeout -k 5 30 wineserver -k 2>/dev/null || true
  fi
  for attempt in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$prefix" 2>/dev/null && break
    sleep 1
  done
  if [ -e "$prefix" ]; then
    echo "wine prefix $prefix could not be removed" >&2
    exit 1
  fi
}

case "$action" in
create)
  [ ! -e "$prefix" ] || remove_prefix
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
  remove_prefix
  ;;
*)
  echo "usage: $0 create|remove PREFIX" >&2
  exit 2
  ;;
esac
