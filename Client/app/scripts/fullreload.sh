#!/bin/sh
# Runs after the client deleted its databases: starting it again rebuilds them from the platform.
exec "$(dirname -- "$0")/reboot.sh"
