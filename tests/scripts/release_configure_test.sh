#!/usr/bin/env bash
# Configuring a Release build with a development option on stops with an error that names the
# option, whether the option is given or cached by an earlier configure of the same folder.
#
#   release_configure_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
configure() { # folder option...
  local folder=$1; shift
  cmake -S "$source_dir" -B "$folder" -G Ninja -DVENSILOR_TESTS=OFF -DVENSILOR_BENCH=OFF "$@" > "$scratch/out" 2>&1
}
refused_naming() { # named not_named: the last configure failed and its error names exactly these
  local said
  said=$(tr -s ' \n' '  ' < "$scratch/out") # CMake wraps the message
  [[ $said == *"A Release build must not have $1 on"* ]] || fail "the error does not name $1: $said"
  [[ -z $2 || $said != *"$2"* ]] || fail "the error names $2, which is off: $said"
}

if configure "$scratch/given" -DCMAKE_BUILD_TYPE=Release -DVENSILOR_AUTOMATION=ON; then
  fail "a Release build with VENSILOR_AUTOMATION given on configured"
fi
refused_naming VENSILOR_AUTOMATION VENSILOR_DEV_CONFIG

configure "$scratch/cached" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENSILOR_DEV_CONFIG=ON -DVENSILOR_AUTOMATION=ON \
  -DVENSILOR_STOP_POINTS=ON || fail "the development build did not configure: $(<"$scratch/out")"
if configure "$scratch/cached" -DCMAKE_BUILD_TYPE=Release; then
  fail "a Release build over a development build's cache configured"
fi
refused_naming "VENSILOR_DEV_CONFIG and VENSILOR_AUTOMATION and VENSILOR_STOP_POINTS" ""
configure "$scratch/cached" -DCMAKE_BUILD_TYPE=Release -DVENSILOR_DEV_CONFIG=OFF -DVENSILOR_AUTOMATION=OFF -DVENSILOR_STOP_POINTS=OFF ||
  fail "the Release build did not configure with the options off: $(<"$scratch/out")"

exit $((failures > 0))
