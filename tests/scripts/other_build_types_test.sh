#!/usr/bin/env bash
# A build folder configured without options, with any build type but the development preset's
# options (RelWithDebInfo, and None as Debian's packaging passes it), gets the release's trust:
# the development options are off, no compile command defines them, and nothing makes the dev
# service's keys. Every piece of development material is compiled in only under those
# definitions, so this is what the release check of the built program (scripts/check-release-
# material) would find, without the minutes of building the program twice more.
#
#   other_build_types_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

for type in RelWithDebInfo None; do
  folder=$scratch/$type
  if ! cmake -S "$source_dir" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=$type -DVENSILOR_TESTS=OFF \
      -DVENSILOR_BENCH=OFF > "$scratch/out" 2>&1; then
    fail "$type did not configure: $(<"$scratch/out")"
    continue
  fi
  for option in VENSILOR_DEV_CONFIG VENSILOR_AUTOMATION VENSILOR_STOP_POINTS; do
    grep -q "^$option:BOOL=OFF$" "$folder/CMakeCache.txt" || fail "$type has $option on"
    if grep -q -- "-D$option" "$folder/compile_commands.json"; then
      fail "$type compiles something with -D$option"
    fi
  done
  if grep -q "devservice-keys\|dev_service_trust" "$folder/build.ninja"; then
    fail "$type makes the dev service's keys"
  fi
done

exit $((failures > 0))
