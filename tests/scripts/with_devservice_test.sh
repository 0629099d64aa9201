#!/usr/bin/env bash
# scripts/with-devservice: the command runs only once the service answers, the service ends with
# the command, and a taken port is an error that names it.
#
#   with_devservice_test.sh SOURCE_DIR BUILD_DIR CASE
set -uo pipefail
with_devservice=$1/scripts/with-devservice
build=$2
case_name=$3

scratch=$(mktemp -d)
held=
trap '[[ -n $held ]] && kill "$held" 2>/dev/null; wait; rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
listening() { ss -Hltn "sport = :$1" | grep -q .; }

case $case_name in
  comes_up)
    # Ports below the kernel's ephemeral range: the other tests' services on port 0, and their
    # connections, take theirs from that range, and could take a port between check and bind.
    read -r ephemeral_low _ < /proc/sys/net/ipv4/ip_local_port_range
    status= port=
    for candidate in $(shuf -i 10000-$((ephemeral_low - 1)) -n 50); do
      listening "$candidate" && continue
      port=$candidate
      # The command sees the service answering, and its status is the script's.
      VENSILOR_DEV_PORT=$port "$with_devservice" "$build" bash -c \
        "exec 3<>/dev/tcp/127.0.0.1/$port && echo answered > '$scratch/ran'; exit 7" > "$scratch/out" 2>&1
      status=$?
      # A fixed port another program took after the check: that is the other case's error.
      grep -q "port $port on 127.0.0.1 is taken" "$scratch/out" || break
    done
    [[ $status == 7 ]] || fail "the command's status 7 came back as $status: $(<"$scratch/out")"
    [[ -f $scratch/ran ]] || fail "the command did not reach the service on port $port"
    grep -q "^Vensilor dev service on https://workspace.localhost:$port$" "$scratch/out" ||
      fail "the service's address was not shown"
    listening "$port" && fail "the service still listens after the command ended"
    VENSILOR_DEV_PORT=$port "$with_devservice" --check-port > "$scratch/out" 2>&1 ||
      fail "the port check failed on a free port: $(<"$scratch/out")"
    ;;

  port_taken)
    # Another dev service on a port of its own choosing holds the port.
    "$build/devservice/vensilor-devservice" --port 0 --out "$build/devservice-keys" > "$scratch/holder" 2>&1 &
    held=$!
    port=
    for _ in $(seq 300); do
      port=$(sed -n 's/^Vensilor dev service on https:\/\/workspace.localhost:\([0-9]*\)$/\1/p' "$scratch/holder")
      [[ -n $port ]] && break
      sleep 0.1
    done
    [[ -n $port ]] || { echo "the holding service did not start: $(<"$scratch/holder")" >&2; exit 1; }
    if VENSILOR_DEV_PORT=$port "$with_devservice" "$build" touch "$scratch/ran" > "$scratch/out" 2>&1; then
      fail "starting on a taken port succeeded"
    fi
    grep -q "port $port on 127.0.0.1 is taken by vensilor-devser" "$scratch/out" ||
      fail "the error does not name the port and its holder: $(<"$scratch/out")"
    [[ -e $scratch/ran ]] && fail "the command ran without its service"
    # scripts/run checks so before it builds anything.
    if VENSILOR_DEV_PORT=$port "$with_devservice" --check-port > "$scratch/out" 2>&1; then
      fail "the port check passed on a taken port"
    fi
    grep -q "port $port on 127.0.0.1 is taken by vensilor-devser" "$scratch/out" ||
      fail "the port check does not name the port and its holder: $(<"$scratch/out")"
    kill -0 "$held" || fail "the holder of the port was stopped"
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

exit $((failures > 0))
