#!/bin/sh
# /init of the throw-away guest: brings up an ALSA sequencer with only the
# kernel's own "Midi Through" client, runs wiretune against it in a fixed
# sequence of cases and prints everything between markers on the serial
# console for the host to judge. Every wait here is bounded, and the guest
# powers itself off at the end so that the host never waits on a hung boot.

export PATH=/bin:/sbin:/usr/bin:/usr/sbin
export HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/shm /tmp /root
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /tmp
# Keep kernel chatter off the console the host parses.
echo 1 >/proc/sys/kernel/printk

for m in soundcore snd snd-timer snd-seq-device snd-seq snd-seq-dummy; do
    insmod /modules/$m.ko || echo "@@WT-MODULE-FAILED $m@@"
done
ip link set lo up

WT=/usr/bin/wiretune
CAP=/data/three-udp.pcap

# Wait until the dumper's subscription to 14:0 is in place, so that nothing
# the program sends can go by unseen; gives up after about 5 seconds.
wait_subscribed() {
    n=0
    while [ $n -lt 50 ]; do
        grep -q 'Connected From: 14:0' /proc/asound/seq/clients 2>/dev/null && return 0
        sleep 0.1
        n=$((n + 1))
    done
    echo "@@WT-NOTE aseqdump did not subscribe in time@@"
}

# run_case NAME STDIN-TEXT ARGS...: runs wiretune once with its own dumper,
# then prints its output, its status and what reached 14:0.
run_case() {
    name=$1; input=$2; shift 2
    aseqdump -p 14:0 >/tmp/dump 2>&1 &
    dpid=$!
    wait_subscribed
    printf '%b' "$input" | timeout 30 "$WT" "$@" >/tmp/out 2>/tmp/err
    status=$?
    report "$name" $status $dpid
}

report() {
    # The dumper flushes each message as it prints it, but may not have been
    # scheduled yet when the program exits: stop it only once its output has
    # stayed the same for a while (at most about 5 seconds).
    last=-1; same=0; n=0
    while [ $n -lt 25 ] && [ $same -lt 2 ]; do
        sleep 0.2
        size=$(wc -c </tmp/dump)
        if [ "$size" = "$last" ]; then same=$((same + 1)); else same=0; fi
        last=$size
        n=$((n + 1))
    done
    kill -TERM $3 2>/dev/null
    wait $3 2>/dev/null
    echo "@@WT-CASE-BEGIN $1@@"
    echo "@@WT-STATUS $2@@"
    echo "@@WT-STDOUT@@"; cat /tmp/out; echo
    echo "@@WT-STDERR@@"; cat /tmp/err; echo
    echo "@@WT-DUMP@@"; cat /tmp/dump
    echo "@@WT-CASE-END $1@@"
}

echo "@@WT-GUEST-UP@@"

run_case opening '1\n' x nosuchif0
run_case capture_file '' -r "$CAP" --instrument 1 --delay 0
run_case list_out_of_range '1\n99\n0\n100\n0\n0\n0\n'
run_case list_ports '' --list-ports
run_case port_by_name '' -p Through -r "$CAP" --instrument 1 --delay 0

# Live capture on lo: the sender keeps trying until the program has counted
# its packets and left (busybox has no UDP netcat; its tftp client sends one
# UDP request per try, to any port).
aseqdump -p 14:0 >/tmp/dump 2>&1 &
dpid=$!
wait_subscribed
timeout 30 "$WT" -i lo -f 'udp port 9999' -c 3 --instrument 1 --delay 0 \
    </dev/null >/tmp/out 2>/tmp/err &
wpid=$!
n=0
while [ $n -lt 100 ] && kill -0 $wpid 2>/dev/null; do
    tftp -g -r probe -l /tmp/probe 127.0.0.1 9999 >/dev/null 2>&1 &
    tpid=$!
    sleep 0.2
    kill $tpid 2>/dev/null
    wait $tpid 2>/dev/null
    n=$((n + 1))
done
wait $wpid
status=$?
report live_lo $status $dpid

echo "@@WT-GUEST-DONE@@"
sync
poweroff -f
