#!/bin/sh
# Installs what the device-to-device benchmark compares with: Syncthing, from the package
# registry. Without it sync_many_files_bench leaves the Syncthing column out.
set -e
command -v syncthing >/dev/null 2>&1 && exit 0
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
$SUDO apt-get update
$SUDO apt-get install -y syncthing
