#!/bin/sh
# The synced folder's entry in the file manager's side pane: a GTK bookmark, read by Nautilus,
# Nemo, Caja and the GTK file chooser.
#   anchor.sh -add ID ICON NAME FOLDER   adds the bookmark "NAME" of FOLDER, unless the folder has
#                                        a bookmark already (the client's own shortcut, or the user's)
#   anchor.sh -del ID                    removes the bookmark this script added for ID
# The line added is kept in the client's data folder, so that -del removes that line only and
# never one of the user's bookmarks. GTK bookmarks have no icon: ICON is not used.
set -u
bookmarks="${XDG_CONFIG_HOME:-$HOME/.config}/gtk-3.0/bookmarks"
records="${XDG_DATA_HOME:-$HOME/.local/share}/Kestrova Derav/anchors"

# A file URI: every byte but letters, digits and "/._~-" percent-encoded, as the client does.
file_uri() {
    printf 'file://'
    printf '%s' "$1" | od -An -v -tx1 | tr ' ' '\n' | while read -r byte; do
        case "$byte" in
        '') ;;
        3[0-9] | 4[1-9a-f] | 5[0-9a] | 6[1-9a-f] | 7[0-9a] | 2d | 2e | 2f | 5f | 7e)
            # shellcheck disable=SC2059
            printf "\\$(printf '%03o' "0x$byte")" ;;
        *) printf '%%%s' "$(printf '%s' "$byte" | tr 'a-f' 'A-F')" ;;
        esac
    done
}

# Writes the bookmarks without the given line, through a temporary file and a rename.
drop_line() {
    [ -f "$bookmarks" ] || return 0
    partial="$bookmarks.anchor.$$"
    grep -vxF -- "$1" "$bookmarks" > "$partial"
    mv -f -- "$partial" "$bookmarks"
}

remove_recorded() {
    record="$records/$1"
    [ -f "$record" ] || return 0
    drop_line "$(cat -- "$record")"
    rm -f -- "$record"
}

case "${1:-}" in
-add)
    [ $# -ge 5 ] || exit 2
    id=$2 name=$4 folder=$5
    remove_recorded "$id"
    uri=$(file_uri "$folder")
    if [ -f "$bookmarks" ] && cut -d' ' -f1 -- "$bookmarks" | grep -qxF -- "$uri"; then
        exit 0
    fi
    mkdir -p -- "$(dirname -- "$bookmarks")" "$records"
    printf '%s %s\n' "$uri" "$name" >> "$bookmarks"
    printf '%s %s' "$uri" "$name" > "$records/$id"
    ;;
-del)
    [ $# -ge 2 ] || exit 2
    remove_recorded "$2"
    ;;
*)
    exit 2
    ;;
esac
