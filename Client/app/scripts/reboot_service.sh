#!/bin/sh
# Starts the background service again. The job is handed to systemd without waiting, since
# stopping the unit also ends this script, which runs in the unit's own process group.
set -u
exec systemctl --user --no-block restart kestrova-derav.service
