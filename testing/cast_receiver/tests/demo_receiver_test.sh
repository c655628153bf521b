#!/usr/bin/env bash
# The demo's cast receiver, started as scripts/run app starts it, is listed by
# the kit's scanner reading ZAZ_CAST_RECEIVERS.
#   demo_receiver_test.sh RECEIVER_PROGRAM CAST_TEST_PROGRAM
set -euo pipefail
receiver=$1
tests=$2
out=$(mktemp -d)
trap 'kill -TERM "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$out"' EXIT
"$receiver" --port 0 --name "Demo receiver" >"$out/receiver.out" 2>"$out/receiver.err" &
pid=$!
for _ in $(seq 100); do
  grep -q '^127\.' "$out/receiver.out" 2>/dev/null && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
address=$(grep -m 1 '^127\.[0-9.]*:[0-9]*$' "$out/receiver.out" || true)
if [ -z "$address" ]; then
  echo "the demo receiver did not start" >&2
  cat "$out/receiver.err" >&2
  exit 1
fi
ZAZ_CAST_RECEIVERS="$address" ZAZ_CAST_EXPECT_DEMO=1 "$tests" --gtest_filter='DemoReceiver.*'
