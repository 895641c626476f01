#!/usr/bin/env bash
# Pictures of Nautilus with the client's extension, in English and French: the synced folder with
# the emblems of its items' states (synced, on its way up, locked by this user, a folder whose
# synchronisation was stopped), and the client's menu on a selected folder. Everything runs in
# a private home: the platform emulator, the client (configured by kestro-setup, offscreen), the
# extension put in place by KVHelperInstaller, then Nautilus in a D-Bus session of its own; the
# pictures are taken by kestro-gui-screenshots --grab-screen.
#
#   xvfb-run -a -s "-screen 0 1100x700x24" tools/gui-screenshots/nautilus_screenshots.sh BUILD OUTPUT
#
# BUILD: a build folder with kestrova-derav, kestro-setup, KVHelperInstaller, the Nautilus
# extension and kestro-gui-screenshots built. Needs nautilus, python3-nautilus, dbus (for
# dbus-run-session), xdotool, curl and the fr_FR.UTF-8 locale. Writes OUTPUT/nautilus/<language>/
# emblems.png, emblems-after-upload.png (the same window once the held upload went through),
# context-menu.png and emblems-after-restart.png (the same window after the client restarted, a
# file whose name the platform refuses having come in meanwhile: it shows the error emblem).
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD OUTPUT" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
repo=$(cd "$(dirname "$0")/../.." && pwd)
for tool in nautilus dbus-run-session xdotool python3 curl; do
  command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 2; }
done
[ -n "${DISPLAY:-}" ] || { echo "a display is needed (xvfb-run)" >&2; exit 2; }

work=$(mktemp -d)
emulator_pid=""
client_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill -TERM "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null
  [ -n "$emulator_pid" ] && kill -TERM "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null
  # The session's file indexer may still write its cache into the private home as it ends.
  for _ in 1 2 3 4 5; do rm -rf "$work" 2>/dev/null && return 0; sleep 1; done
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# Settings in a file of the private home; GTK drawn without OpenGL.
export GSETTINGS_BACKEND=keyfile GSK_RENDERER=cairo NO_AT_BRIDGE=1
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
cat > "$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<'KEYS'
[org/gnome/nautilus/preferences]
default-folder-viewer='list-view'

[org/gnome/nautilus/list-view]
default-zoom-level='medium'
KEYS

folder="$HOME/Kestrova Derav"
python3 "$repo/tools/platform-emulator/platform_emulator.py" --port 0 --data "$work/platform" \
  --user demo:secret > "$work/emulator.log" 2>&1 &
emulator_pid=$!
for _ in $(seq 1 100); do grep -q '^ready' "$work/emulator.log" && break; sleep 0.1; done
port=$(sed -n 's|^base_url: http://127.0.0.1:\([0-9]*\).*|\1|p' "$work/emulator.log")
control_token=$(sed -n 's|^control_token: ||p' "$work/emulator.log")
printf 'secret\n' | "$build/tools/kestro-setup/kestro-setup" --host 127.0.0.1 --port "$port" --login demo \
  --password-file - --local "$folder" >/dev/null
# The file-manager integration on, as the settings' box sets it.
python3 - "$XDG_DATA_HOME/Kestrova Derav/Config/config.db" <<'PY'
import sqlite3, sys
with sqlite3.connect(sys.argv[1]) as db:
    db.execute("UPDATE settings SET helper = 'true'")
PY

mkdir -p "$folder/Photos" "$folder/Archive"
printf 'Old accounts\n' > "$folder/Archive/2019.ods"
printf 'Quarterly figures\n' > "$folder/Budget.ods"
printf 'Meeting notes\n' > "$folder/Notes.txt"
printf 'Draft\n' > "$folder/Report.odt"
printf 'jpeg\n' > "$folder/Photos/Harbour.jpg"

# The client's command server: one request line, the reply read until it closes.
ask() {
  local command_port
  command_port=$(sed -n 's/^Port=dword:\([0-9a-fA-F]*\)$/\1/p' "$XDG_CONFIG_HOME/KestrovaRozur/registry.ini" | head -n1)
  [ -n "$command_port" ] || return 1
  python3 - "$((16#$command_port))" "$1" <<'PY'
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
s.sendall(sys.argv[2].encode() + b"\n")
reply = b""
while True:
    part = s.recv(4096)
    if not part:
        break
    reply += part
print(reply.decode(errors="replace").strip())
PY
}

# The same question from within Nautilus's session: the sync state the command server gives a path.
cat > "$work/state_of.py" <<'PY'
import os, re, socket, sys
registry = os.path.join(os.environ["XDG_CONFIG_HOME"], "KestrovaRozur", "registry.ini")
port = int(re.search(r"^Port=dword:([0-9a-fA-F]+)$", open(registry).read(), re.M).group(1), 16)
s = socket.create_connection(("127.0.0.1", port), timeout=5)
s.sendall(b"get_status|" + os.fsencode(sys.argv[1]) + b"\n")
reply = b""
while True:
    part = s.recv(4096)
    if not part:
        break
    reply += part
print(reply.decode(errors="replace").split(" ")[0])
PY

# Waits until the command server gives the path that sync state.
wait_for_state() {  # path state
  for _ in $(seq 1 150); do
    [ "$(ask "get_status|$1" 2>/dev/null | cut -d' ' -f1)" = "$2" ] && return 0
    sleep 0.2
  done
  echo "$1 never reached state $2" >&2
  return 1
}

start_client() {  # language
  LANG="$1" LC_ALL="$1" QT_QPA_PLATFORM=offscreen "$build/Client/app/kestrova-derav" > "$work/client.log" 2>&1 &
  client_pid=$!
  for _ in $(seq 1 300); do ask get_root >/dev/null 2>&1 && break; sleep 0.2; done
  # The files' first synchronisation.
  sleep 8
}

stop_client() {
  kill -TERM "$client_pid"
  wait "$client_pid" || true
  client_pid=""
}

"$build/Client/app/KVHelperInstaller" install || [ $? -eq 5 ]

for language in en fr; do
  case "$language" in
    en) locale=C.UTF-8 ;;
    fr) locale=fr_FR.UTF-8 ;;
  esac
  start_client "$locale"
  # Notes.txt locked by this user: the locked emblem beside the synced ones.
  ask "cmd|1|$folder/Notes.txt" >/dev/null || true
  # Archive's synchronisation stopped from the menu: its content stays on the platform only.
  ask "cmd|6|$folder/Archive" >/dev/null || true
  wait_for_state "$folder/Archive" 5
  # A new file whose upload the platform holds back: the syncing emblem while Nautilus looks.
  curl -sf -X POST -H "X-Control-Token: $control_token" -H 'Content-Type: application/json' \
    -d '{"method":"POST","path":"/api/sync/check","stall":40,"times":1}' \
    "http://127.0.0.1:$port/_control/faults" >/dev/null
  uploading="$folder/Slides-$language.odp"
  refused="$folder/Rapport: final?.odt"
  printf 'Slides\n' > "$uploading"
  wait_for_state "$uploading" 2
  sleep 1
  mkdir -p "$out/nautilus/$language"
  LANG="$locale" LC_ALL="$locale" LANGUAGE="$language" dbus-run-session -- bash -s <<SHOT
set -e
nautilus --new-window "$folder" > "$work/nautilus-$language.log" 2>&1 &
window=\$(xdotool search --sync --onlyvisible --class org.gnome.Nautilus | head -n1)
xdotool windowmove "\$window" 0 0 windowsize "\$window" 1000 640
sleep 4
"$build/tools/gui-screenshots/kestro-gui-screenshots" --grab-screen "$out/nautilus/$language/emblems.png"
# Once the platform lets the upload through, the open window shows its new emblem.
for _ in \$(seq 1 300); do
  [ "\$(python3 "$work/state_of.py" "$uploading" 2>/dev/null)" = 1 ] && break
  sleep 0.2
done
sleep 2
"$build/tools/gui-screenshots/kestro-gui-screenshots" --grab-screen "$out/nautilus/$language/emblems-after-upload.png"
# The fourth row of the list (by name): the Photos folder, with the client's folder menu.
xdotool mousemove 320 275 click 1
sleep 1
xdotool click 3
sleep 2
"$build/tools/gui-screenshots/kestro-gui-screenshots" --grab-screen "$out/nautilus/$language/context-menu.png"
xdotool key Escape
# The client restarts while the window stays open, and a file whose name the platform refuses
# came in meanwhile: once the new client knows its states the window shows them, without Ctrl+R.
kill -TERM $client_pid
while kill -0 $client_pid 2>/dev/null; do sleep 0.2; done
printf 'Final\n' > "$refused"
LANG="$locale" LC_ALL="$locale" QT_QPA_PLATFORM=offscreen "$build/Client/app/kestrova-derav" \
  > "$work/client-restarted.log" 2>&1 &
echo \$! > "$work/client.pid"
for _ in \$(seq 1 300); do
  [ "\$(python3 "$work/state_of.py" "$refused" 2>/dev/null)" = 6 ] && break
  sleep 0.2
done
sleep 3
"$build/tools/gui-screenshots/kestro-gui-screenshots" --grab-screen "$out/nautilus/$language/emblems-after-restart.png"
nautilus -q || true
SHOT
  client_pid=$(cat "$work/client.pid")
  stop_client
  rm -f "$refused"
done
echo "pictures in $out/nautilus"
