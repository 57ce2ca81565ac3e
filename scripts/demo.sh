#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# `make demo`: the phone simulator serves the sample note on a free loopback address, and Tavrin
# starts connected to it. The simulator's console reads this terminal, so its commands (help,
# misbehave, behave, close, reopen...) work while Tavrin runs; closing Tavrin stops both.
#
#   scripts/demo.sh [BUILD_DIR]        (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
sim=$build/bin/tavrin-phone-sim
tavrin=$build/bin/tavrin
for program in "$sim" "$tavrin"; do
    if [[ ! -x $program ]]; then
        echo "$program is not built: run make build first" >&2
        exit 1
    fi
done

# A copy of the note, so the edits land there and not in the repository; and settings and a
# journal of the demo's own, so that the address you use for your phone stays remembered and
# what the demo types never waits for a note of your phone with the same id.
work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-demo.XXXXXX")
note=$work/demo-note.txt
cp "$root/sim/demo-note.txt" "$note"
sim_pid=

stop_simulator() {
    if [[ -n $sim_pid ]] && kill -0 "$sim_pid" 2>/dev/null; then
        kill "$sim_pid"
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_simulator EXIT
trap 'exit 130' INT TERM HUP

# True while something accepts connections on port 8080 of the address.
serving() { (exec 3<>"/dev/tcp/$1/8080") 2>/dev/null; }

# The first loopback address from 127.0.0.2 on where nothing serves yet and the simulator
# starts; it keeps the terminal as its console.
exec 3<&0
address=
for n in $(seq 2 254); do
    candidate=127.0.0.$n
    if serving "$candidate"; then
        continue
    fi
    "$sim" --address "$candidate" "$note" <&3 3<&- &
    sim_pid=$!
    for _ in $(seq 50); do
        if serving "$candidate" || ! kill -0 "$sim_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    if kill -0 "$sim_pid" 2>/dev/null && serving "$candidate"; then
        address=$candidate
        break
    fi
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
done
exec 3<&-
if [[ -z $address ]]; then
    echo "no free loopback address for the simulator" >&2
    exit 1
fi

cat <<EOF

The simulator serves the sample note on $address; Tavrin connects to it.
Type the simulator's commands here, for instance:
    misbehave content status 500    the phone refuses every change (behave: back to normal)
    close / reopen                  the phone closes the note / opens it again
    help                            every command
Close Tavrin's window to stop both.

EOF
XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data "$tavrin" --address "$address" </dev/null
