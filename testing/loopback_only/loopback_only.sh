#!/usr/bin/env bash
# Runs test programs in a network namespace whose only interface is the
# loopback, tracing where every socket of theirs (and of the processes they
# start) connects or sends, and fails on any destination outside the
# loopback: 127.0.0.0/8 and ::1, plus 10.201.0.0/16, the addresses the
# address-translator topology gives inside namespaces of its own. A name
# look-up through a resolver (anything to port 53, even on the loopback) fails
# it too: a test maps every name it uses to the loopback itself, or gives an
# address.
#
#   loopback_only.sh WORKDIR PROGRAM=GTEST_FILTER...
#
# Exits 77 (skipped, with the reason) where the machine gives no network
# namespace or no tracer.
set -uo pipefail

skip() {
  echo "loopback_only: skipped: $*"
  exit 77
}

[ $# -ge 2 ] || { echo "usage: loopback_only.sh WORKDIR PROGRAM=FILTER..." >&2; exit 2; }
work=$1
shift

command -v strace >/dev/null 2>&1 || skip "strace is not installed (scripts/bootstrap)"
command -v ip >/dev/null 2>&1 || skip "iproute2 is not installed (scripts/bootstrap)"
unshare=(unshare -n)
if ! unshare -n true 2>/dev/null; then
  unshare=(unshare -rn)
  unshare -rn true 2>/dev/null || skip "network namespaces are not allowed here"
fi
strace -f -o /dev/null true 2>/dev/null || skip "processes cannot be traced here"

rm -rf "$work"
mkdir -p "$work"

# The leak checker stops the world with ptrace, which a traced process cannot
# do; leaks are the ordinary runs' business.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

failed=0
n=0
for entry in "$@"; do
  program=${entry%%=*}
  filter=${entry#*=}
  n=$((n + 1))
  trace="$work/trace.$n"
  log="$work/output.$n"
  # Up the loopback, then the program with every socket call that names a
  # destination traced (execve names the processes it starts).
  "${unshare[@]}" sh -c 'ip link set lo up && exec "$@"' sh \
    strace -f -qq -s 0 -e signal=none -e trace=execve,clone,clone3,fork,vfork,connect,sendto,sendmsg,sendmmsg -o "$trace" \
    "$program" --gtest_filter="$filter" >"$log" 2>&1
  rv=$?
  ran=$(grep -c '^\[       OK \]' "$log")
  # The check judges where the programs send, not their cases: those have
  # runs of their own, and the tracer slows every system call enough to push
  # a case that waits on real time past its bounds. A program that ran no
  # case at all showed nothing, and fails the check.
  if [ "$rv" -ne 0 ]; then
    echo "loopback_only: $(basename "$program") ended with $rv in the namespace (the ordinary runs judge its cases):"
    grep -E '^\[  FAILED  \]|: Failure$' "$log" | head -n 20
    if [ "$ran" -eq 0 ]; then
      tail -n 30 "$log"
      failed=1
    fi
  fi
  # Every traced destination, with the program of the process that used it.
  awk -v program="$(basename "$program")" '
    function name_of(pid) {
      while (!(pid in exe) && (pid in parent)) pid = parent[pid]
      return (pid in exe) ? exe[pid] : program
    }
    # A thread or child is its parent until it runs a program of its own.
    $2 ~ /^(clone|clone3|fork|vfork)\(/ && $NF ~ /^[0-9]+$/ { parent[$NF] = $1; next }
    $2 ~ /^execve\(/ && $0 !~ /= -1/ {
      if (match($0, /execve\("[^"]*"/)) {
        path = substr($0, RSTART + 8, RLENGTH - 9)
        sub(/.*\//, "", path)
        exe[$1] = path
      }
      next
    }
    {
      addr = ""; port = ""
      if (match($0, /sun_path="[^"]*minissdpd[^"]*"/)) {
        # The discovery daemon multicasts for whoever asks.
        print "loopback_only: " name_of($1) " asks the discovery daemon: " $0
        bad = 1
        next
      }
      if (match($0, /sin_addr=inet_addr\("[^"]*"\)/)) {
        addr = substr($0, RSTART + 20, RLENGTH - 22)
      } else if (match($0, /inet_pton\(AF_INET6, "[^"]*"/)) {
        addr = substr($0, RSTART + 21, RLENGTH - 22)
      } else {
        next
      }
      if (match($0, /_port=htons\([0-9]+\)/)) {
        port = substr($0, RSTART + 12, RLENGTH - 13)
      }
      ok = (addr ~ /^127\./ || addr == "0.0.0.0" || addr == "::1" || addr == "::" || addr ~ /^::ffff:127\./ ||
            addr ~ /^10\.201\./)
      if (port == "53") ok = 0
      seen[name_of($1) " " addr]++
      if (!ok) {
        print "loopback_only: " name_of($1) " sends to " addr ":" port ": " $0
        bad = 1
      }
    }
    END {
      for (k in seen) print "loopback_only: seen " k " (" seen[k] " calls)"
      exit bad
    }' "$trace" | sort
  [ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
  echo "loopback_only: $(basename "$program") ($filter): $ran cases passed"
done

if [ "$failed" -ne 0 ]; then
  echo "loopback_only: FAILED (traces in $work)"
  exit 1
fi
echo "loopback_only: nothing left the loopback"
