#!/bin/sh
# Runs after the service deleted its databases: starting it again rebuilds them from the platform.
exec "$(dirname -- "$0")/reboot_service.sh"
