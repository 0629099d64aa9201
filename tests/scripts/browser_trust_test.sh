#!/usr/bin/env bash
# The README's steps for trusting the dev service's CA, run as pasted from the top of a checkout
# in a scratch home.
#   chromium_sign_in     the connect page in headless Chromium is refused as an unknown
#                        authority's, then, once trusted, opens twice in one profile with its
#                        button to the program's link
#   every_profile        Chromium's database and a Firefox profile in each place Firefox keeps
#                        them all trust the authority, twice over, and a profile that an install
#                        uses but Firefox never ran with is named
#   nothing_found        a home without any browser's database says so
#   old_format           databases in the format of NSS before 3.35 are upgraded and trust it,
#                        at once, from a terminal or without one
#   password             databases that want a password are named with their likely cause, at
#                        once, and the others still trust it, from a terminal or without one
#   firefox_profiles     only the profiles that Firefox uses are given a step: as Firefox ESR
#                        leaves a new account, as Firefox 67 left it, and as an older Firefox did
#
#   browser_trust_test.sh SOURCE_DIR SERVICE_PROGRAM CASE
set -euo pipefail
source_dir=$1
service=$2
case_name=$3
scratch=$(mktemp -d)
service_pid=
cleanup() {
  [[ -n $service_pid ]] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "browser_trust_test: $*" >&2; exit 1; }
unset VENSILOR_BUILD_DIR XDG_CONFIG_HOME

# A checkout as the README's reader has it: its scripts, and the CA that scripts/run made.
checkout=$scratch/checkout
mkdir -p "$checkout/build"
cp -r "$source_dir/scripts" "$checkout/"
keys=$checkout/build/devservice-keys
home=$scratch/home
mkdir -p "$home"

# The indented block under the README's heading on trusting the dev service.
block=$(awk '/^### Trusting the dev service in the browser/ { on = 1; next }
             on && /^### / { exit }
             on && /^    / { sub(/^    /, ""); print; got = 1; next }
             on && got { exit }' "$source_dir/README.md")
[[ -n $block ]] || fail "the README has no trust block"
# Runs a command in the checkout as the reader would: from a terminal (a pseudo-terminal, where a
# certutil that asks for a password would wait), or with none. A run that waits is ended after
# 30 s, and output past 1 MB is dropped, so that a loop fails the test and fills nothing.
run_status=0
run_in() { # output terminal|none command...
  local out=$1 stdin=$2
  shift 2
  set +e
  if [[ $stdin == terminal ]]; then
    (cd "$checkout" && HOME=$home SHELL=/bin/bash timeout -k 5 30 script -qec "$(printf '%q ' "$@")" /dev/null < /dev/null 2>&1)
  else
    (cd "$checkout" && HOME=$home timeout -k 5 30 "$@" < /dev/null 2>&1)
  fi | tr -d '\r' | { head -c 1048576 > "$out"; cat > /dev/null; }
  run_status=${PIPESTATUS[0]}
  set -e
}
ended() { # output what
  [[ $run_status != 124 && $run_status != 137 ]] || fail "$2 did not end within 30 s: $(head -c 600 "$1")"
}
run_block() { # output file [terminal|none]
  run_in "$1" "${2:-none}" bash -c "$block"
  ended "$1" "the README's block"
}

nickname="Vensilor dev service"
trusted_in() { # database: holds the authority once, trusted to identify sites
  certutil -d "sql:$1" -L < /dev/null | grep -q "^$nickname  *C,," &&
    [[ $(certutil -d "sql:$1" -L -n "$nickname" -a < /dev/null | grep -c -- '-----BEGIN') == 1 ]]
}
held_in() { certutil -d "sql:$1" -L < /dev/null | grep -q "^$nickname "; }
new_database() { mkdir -p "$1" && certutil -d "sql:$1" -N --empty-password < /dev/null; }

case $case_name in
  chromium_sign_in)
    # Made before the service starts, which may open it after the first look.
    : > "$scratch/service.log"
    "$service" --port 0 --out "$keys" > "$scratch/service.log" 2>&1 &
    service_pid=$!
    origin=
    for _ in $(seq 300); do
      origin=$(sed -n 's/^Vensilor dev service on //p' "$scratch/service.log")
      [[ -n $origin ]] && break
      kill -0 "$service_pid" 2>/dev/null || fail "the dev service ended: $(cat "$scratch/service.log")"
      sleep 0.1
    done
    [[ -n $origin ]] || fail "the dev service did not start"
    connect="$origin/desktop/connect?state=browser-trust&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"

    sign_in() { # profile output: loads the connect page as a user with this home would
      HOME=$home timeout 120 chromium --headless=new --no-sandbox --disable-gpu --no-first-run \
        --user-data-dir="$scratch/profile-$1" --dump-dom "$connect" > "$scratch/$2.html" 2> "$scratch/$2.err" || true
    }
    # A browser is answered with the page that opens the program's link.
    reached() { grep -c "/desktop/connect?… -> 200" "$scratch/service.log" || true; }

    sign_in untrusted untrusted
    # Its error page names the refusal; some builds log it on standard error as well.
    grep -q ERR_CERT_AUTHORITY_INVALID "$scratch/untrusted.html" "$scratch/untrusted.err" ||
      fail "an unknown authority was not refused: $(grep -i err "$scratch/untrusted.err" | head -5)"
    [[ $(reached) == 0 ]] || fail "the connect page was served through a refused certificate"

    # Chromium made its database at its first start.
    run_block "$scratch/block.out"
    trusted_in "$home/.pki/nssdb" || fail "Chromium's database does not trust the authority: $(<"$scratch/block.out")"

    # One profile, twice: Chromium asks about the program's link at most once a session and may
    # open it on a click alone, so each page offers the link whatever the browser did.
    codes=()
    for visit in first second; do
      sign_in trusted "$visit"
      page=$scratch/$visit.html
      if grep -q ERR_CERT "$page" "$scratch/$visit.err"; then
        fail "the trusted authority still warns: $(grep -h -o 'ERR_CERT[A-Z_]*' "$page" "$scratch/$visit.err" | head -3)"
      fi
      button=$(grep -o '<a [^>]*href="vensilor-desktop://login/exchange?code=[A-Za-z0-9_-]*&amp;state=browser-trust"[^>]*>Open Vensilor</a>' "$page") ||
        fail "the $visit connect page has no button to the program's link: $(head -c 600 "$page")"
      [[ $(grep -o '<a ' "$page" | wc -l) == 1 ]] || fail "the $visit connect page offers more than its one link"
      code=${button#*code=}
      codes+=("${code%%&*}")
      for words in "If your browser asks whether to open the link with Vensilor, allow it." \
        "Once Vensilor shows your workspace, you can close this tab."; do
        grep -qF "$words" "$page" || fail "the $visit connect page does not say \"$words\": $(head -c 600 "$page")"
      done
      # Said as if every browser asked, every time.
      ! grep -qi "your browser asks to open" "$page" || fail "the $visit connect page says that the browser asks"
    done
    [[ $(reached) == 2 ]] || fail "the connect page was not reached twice: $(grep -i err "$scratch/second.err" | head -5)"
    [[ ${codes[0]} != "${codes[1]}" ]] || fail "both visits were given the same code"
    echo "browser_trust_test: refused before; once trusted, the page twice with its button"
    ;;

  every_profile)
    "$service" --init-keys --out "$keys" > /dev/null
    new_database "$home/.pki/nssdb"
    # Older Firefox keeps its profiles in ~/.mozilla/firefox, newer one on a new account in
    # ~/.config/mozilla/firefox; profiles.ini names each, and a profile may live anywhere.
    older=$home/.mozilla/firefox
    newer=$home/.config/mozilla/firefox
    never=$scratch/elsewhere/never-started
    new_database "$older/x1a2b3c4.default-esr"
    new_database "$newer/y5d6e7f8.default-release"
    mkdir -p "$older/Crash Reports" "$never"
    printf '[Profile0]\nName=default-esr\nIsRelative=1\nPath=x1a2b3c4.default-esr\nDefault=1\n\n[General]\nStartWithLastProfile=1\nVersion=2\n' \
      > "$older/profiles.ini"
    # A second install (another copy of Firefox) uses the one that lives elsewhere.
    printf '[Install3B6073811A6ABF12]\r\nDefault=y5d6e7f8.default-release\r\nLocked=1\r\n\r\n[Install11457493C5A56847]\r\nDefault=%s\r\nLocked=1\r\n\r\n[Profile1]\r\nName=spare\r\nIsRelative=0\r\nPath=%s\r\n\r\n[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=y5d6e7f8.default-release\r\n\r\n[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n' \
      "$never" "$never" > "$newer/profiles.ini"
    databases=("$home/.pki/nssdb" "$older/x1a2b3c4.default-esr" "$newer/y5d6e7f8.default-release")

    for round in 1 2; do
      run_block "$scratch/round$round.out"
      for db in "${databases[@]}"; do
        trusted_in "$db" || fail "round $round: $db does not trust the authority (once, with C): $(<"$scratch/round$round.out")"
      done
      for db in "${databases[@]}"; do
        grep -qF "$db" "$scratch/round$round.out" || fail "round $round does not say what it did in $db: $(<"$scratch/round$round.out")"
      done
      grep -F "$never" "$scratch/round$round.out" | grep -q "no certificate database" ||
        fail "round $round does not name the profile that Firefox never ran with: $(<"$scratch/round$round.out")"
      [[ ! -e $never/cert9.db ]] || fail "round $round made a database in a profile that Firefox never ran with"
    done
    grep -q "imported .*ca.pem into $newer/y5d6e7f8.default-release" "$scratch/round1.out" ||
      fail "the first round does not say what it imported: $(<"$scratch/round1.out")"

    # The README's way back.
    grep -q 'scripts/trust-devservice-ca --undo' "$source_dir/README.md" || fail "the README does not say how to take it back"
    run_in "$scratch/undo.out" none scripts/trust-devservice-ca --undo
    ended "$scratch/undo.out" "the undo"
    [[ $run_status == 0 ]] || fail "the undo failed: $(<"$scratch/undo.out")"
    for db in "${databases[@]}"; do
      ! held_in "$db" || fail "$db still holds the authority after the undo: $(<"$scratch/undo.out")"
    done
    echo "browser_trust_test: Chromium's database and both Firefox places trust it, twice over, and the undo takes it back"
    ;;

  nothing_found)
    "$service" --init-keys --out "$keys" > /dev/null
    run_block "$scratch/block.out"
    out=$(<"$scratch/block.out")
    grep -q "Firefox: no profile found" <<< "$out" || fail "no word that there was no Firefox profile: $out"
    grep -qF "no database at $home/.pki/nssdb" <<< "$out" || fail "no word that there was no Chromium database: $out"
    # Chromium takes a database made before its first start.
    trusted_in "$home/.pki/nssdb" || fail "Chromium's new database does not trust the authority: $out"
    echo "browser_trust_test: says that it found no Firefox profile and no Chromium database"
    ;;

  old_format)
    "$service" --init-keys --out "$keys" > /dev/null
    chromium=$home/.pki/nssdb
    profile=$home/.mozilla/firefox/k9m8n7b6.default
    for stdin in none terminal; do
      # What certutil before NSS 3.35 made for a plain -d, and Firefox before 58 kept in a profile.
      rm -rf "$home" && mkdir -p "$chromium" "$profile"
      for db in "$chromium" "$profile"; do
        certutil -N -d "dbm:$db" --empty-password < /dev/null
        [[ -f $db/cert8.db && -f $db/key3.db && ! -e $db/cert9.db ]] || fail "certutil made no old-format database in $db"
      done
      printf '[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=k9m8n7b6.default\nDefault=1\n' \
        > "$home/.mozilla/firefox/profiles.ini"
      out=$scratch/$stdin.out
      run_block "$out" "$stdin"
      [[ $run_status == 0 ]] || fail "with stdin $stdin, the run failed ($run_status): $(head -c 600 "$out")"
      for db in "$chromium" "$profile"; do
        trusted_in "$db" || fail "with stdin $stdin, the old-format $db does not trust the authority: $(head -c 600 "$out")"
        grep -qF "$db" "$out" || fail "with stdin $stdin, nothing said of $db: $(head -c 600 "$out")"
      done
      # Told that it changed the database's format, once for each.
      [[ $(grep -c "old format" "$out") == 2 ]] || fail "with stdin $stdin, the upgrades are not named: $(head -c 600 "$out")"
    done
    echo "browser_trust_test: old-format databases are upgraded and trust it, from a terminal and without one"
    ;;

  password)
    "$service" --init-keys --out "$keys" > /dev/null
    chromium=$home/.pki/nssdb
    older=$home/.mozilla/firefox
    newer=$home/.config/mozilla/firefox
    locked=$newer/p1q2r3s4.default-release
    open=$older/t5u6v7w8.default
    for stdin in none terminal; do
      rm -rf "$home" && mkdir -p "$chromium" "$locked" "$open"
      printf 'a primary password\n' > "$scratch/password"
      # Firefox's primary password is its database's; Chromium's holds one only when something set it,
      # here on the old format, which the import would otherwise upgrade.
      certutil -N -d "sql:$locked" -f "$scratch/password" < /dev/null
      certutil -N -d "dbm:$chromium" -f "$scratch/password" < /dev/null
      new_database "$open"
      printf '[Install3B6073811A6ABF12]\nDefault=p1q2r3s4.default-release\nLocked=1\n\n[Profile0]\nName=default-release\nIsRelative=1\nPath=p1q2r3s4.default-release\n\n[General]\nStartWithLastProfile=1\nVersion=2\n' \
        > "$newer/profiles.ini"
      printf '[Profile0]\nName=default\nIsRelative=1\nPath=t5u6v7w8.default\nDefault=1\n' > "$older/profiles.ini"

      out=$scratch/$stdin.out
      run_block "$out" "$stdin"
      [[ $run_status != 0 ]] || fail "with stdin $stdin, the run says that all went well: $(head -c 600 "$out")"
      trusted_in "$open" || fail "with stdin $stdin, the open profile does not trust the authority: $(head -c 600 "$out")"
      for db in "$locked" "$chromium"; do
        ! held_in "$db" || fail "with stdin $stdin, $db holds the authority without its password"
      done
      grep -F "$locked" "$out" | grep -q "primary password" ||
        fail "with stdin $stdin, the profile with a primary password is not named as such: $(head -c 600 "$out")"
      grep -F "$chromium" "$out" | grep -q "password" ||
        fail "with stdin $stdin, Chromium's database with a password is not named as such: $(head -c 600 "$out")"

      run_in "$scratch/undo-$stdin.out" "$stdin" scripts/trust-devservice-ca --undo
      ended "$scratch/undo-$stdin.out" "the undo"
      ! held_in "$open" || fail "with stdin $stdin, the undo left the authority in $open: $(<"$scratch/undo-$stdin.out")"
    done
    echo "browser_trust_test: databases with a password are named at once, from a terminal and without one"
    ;;

  firefox_profiles)
    "$service" --init-keys --out "$keys" > /dev/null
    # Each home: the profiles that trust the authority, those given the step of starting Firefox
    # once, and those that no word may name.
    firefox_home() { # name
      rm -rf "$home"
      new_database "$home/.pki/nssdb"
      trusting=() stepped=() unnamed=()
      local place
      case $1 in
        esr | firefox67)
          # Firefox's first start on a new account: a "default" profile for older versions, marked
          # Default=1 and never run, beside the install's own, named in installs.ini.
          place=$home/.config/mozilla/firefox
          mkdir -p "$place/a1b2c3d4.default"
          new_database "$place/e5f6g7h8.default-esr"
          printf '[3B6073811A6ABF12]\nDefault=e5f6g7h8.default-esr\nLocked=1\n' > "$place/installs.ini"
          {
            printf '[Profile1]\nName=default\nIsRelative=1\nPath=a1b2c3d4.default\nDefault=1\n\n'
            printf '[Profile0]\nName=default-esr\nIsRelative=1\nPath=e5f6g7h8.default-esr\n\n'
            # Firefox 67 and 68 kept the install's choice in installs.ini alone.
            [[ $1 == firefox67 ]] || printf '[Install3B6073811A6ABF12]\nDefault=e5f6g7h8.default-esr\nLocked=1\n\n'
            printf '[General]\nStartWithLastProfile=1\n'
          } > "$place/profiles.ini"
          trusting=("$place/e5f6g7h8.default-esr") unnamed=("$place/a1b2c3d4.default")
          ;;
        older)
          # Before installs.ini, Default=1 marked the profile that Firefox starts with. One that
          # lives elsewhere has run (with -P) and one never has.
          place=$home/.mozilla/firefox
          mkdir -p "$place/m1n2o3p4.default" "$place/q5r6s7t8.spare"
          new_database "$scratch/elsewhere/work"
          printf '[General]\nStartWithLastProfile=1\n\n[Profile0]\nName=default\nIsRelative=1\nPath=m1n2o3p4.default\nDefault=1\n\n[Profile1]\nName=work\nIsRelative=0\nPath=%s\n\n[Profile2]\nName=spare\nIsRelative=1\nPath=q5r6s7t8.spare\n' \
            "$scratch/elsewhere/work" > "$place/profiles.ini"
          trusting=("$scratch/elsewhere/work") stepped=("$place/m1n2o3p4.default") unnamed=("$place/q5r6s7t8.spare")
          ;;
      esac
    }
    for name in esr firefox67 older; do
      firefox_home "$name"
      for action in trust undo; do
        out=$scratch/$name-$action.out
        if [[ $action == trust ]]; then run_block "$out"; else
          run_in "$out" none scripts/trust-devservice-ca --undo
          ended "$out" "the undo"
        fi
        [[ $run_status == 0 ]] || fail "$name, $action: the run failed ($run_status): $(<"$out")"
        for db in "${trusting[@]}"; do
          if [[ $action == trust ]]; then
            trusted_in "$db" || fail "$name: $db does not trust the authority: $(<"$out")"
          else
            ! held_in "$db" || fail "$name: the undo left the authority in $db: $(<"$out")"
          fi
        done
        for profile in "${stepped[@]}"; do
          [[ $action == undo ]] || grep -F "$profile" "$out" | grep -q "start Firefox with it once" ||
            fail "$name: the profile that Firefox starts with, $profile, is not given the step: $(<"$out")"
        done
        for profile in "${unnamed[@]}"; do
          ! grep -qF "$profile" "$out" || fail "$name, $action: names a profile that Firefox does not use: $(<"$out")"
          [[ ! -e $profile/cert9.db ]] || fail "$name, $action: made a database in $profile"
        done
      done
    done
    echo "browser_trust_test: only the profiles that Firefox uses are named, in all three homes"
    ;;

  *) fail "unknown case $case_name" ;;
esac
