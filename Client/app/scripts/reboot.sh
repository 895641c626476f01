#!/bin/sh
# Starts the client again from this folder once the instance that asked for the restart has
# released its single-instance lock. $1: the path of this script.
set -u
folder=$(dirname -- "${1:-$0}")
lock_name="Global_KestrovaRozur$(id -un).lock"
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    lock="$XDG_RUNTIME_DIR/$lock_name"
else
    lock="${TMPDIR:-/tmp}/Kestrova Derav-$(id -u)/$lock_name"
fi
if [ -e "$lock" ]; then
    flock -w 60 "$lock" true
fi
exec "$folder/kestrova-derav"
