#!/usr/bin/env bash
# Runs a command (scripts/test: ctest) in a network namespace whose only
# interface is the loopback, so nothing it or the processes it starts send
# can leave the machine, and fails when any of them tried: the kernel counts
# every packet of the namespace that found no route (a name look-up through
# an outside resolver, a multicast or broadcast, any address outside
# 127.0.0.0/8 and ::1), whichever process sent it, at no cost to the run.
# The address-translator tests' hosts live in namespaces of their own and
# count there. loopback_only.sh traces a program to find the sender.
#
#   in_loopback_namespace.sh COMMAND...
#
# As root, the namespace alone; elsewhere, where unprivileged user namespaces
# are allowed, inside one that maps the user back to itself, so the command
# still runs as that user. Where neither is allowed, the command runs as it
# is, saying so once.
set -uo pipefail

# The namespace's packets without a route, IPv4 and IPv6.
no_routes() {
  awk '$1 == "Ip:" && !seen++ { for (i = 2; i <= NF; i++) if ($i == "OutNoRoutes") col = i; next }
       $1 == "Ip:" && col { n += $col }
       $1 == "Ip6OutNoRoutes" { n += $2 }
       END { print n + 0 }' /proc/net/snmp /proc/net/snmp6 2>/dev/null
}

if [ "${1:-}" = --inside ]; then
  shift
  ip link set lo up || exit 1
  if [ "${1:-}" = --as ]; then
    uid=$2 gid=$3
    shift 3
    unshare --map-user="$uid" --map-group="$gid" -- "$@"
  else
    "$@"
  fi
  rv=$?
  n=$(no_routes)
  if [ "$n" -ne 0 ]; then
    echo "loopback only: FAILED: $n packets of the run tried to leave the loopback (trace a program with" \
      "testing/loopback_only/loopback_only.sh)"
    [ "$rv" -ne 0 ] || rv=1
  else
    echo "loopback only: nothing of the run tried to leave the loopback"
  fi
  exit "$rv"
fi

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
uid=$(id -u)
gid=$(id -g)
if [ "$uid" -eq 0 ] && unshare -n sh -c 'ip link set lo up' 2>/dev/null; then
  exec unshare -n "$self" --inside "$@"
elif unshare -rn sh -c "ip link set lo up && unshare --map-user=$uid --map-group=$gid true" 2>/dev/null; then
  exec unshare -rn "$self" --inside --as "$uid" "$gid" "$@"
fi
echo "loopback only: no network namespace allowed here; the command runs on the machine's own network"
exec "$@"
