#!/usr/bin/env bash
# The README's steps for trusting the dev service's CA, run as pasted from the top of a checkout
# in a scratch home.
#   chromium_sign_in     the connect page in headless Chromium is refused as an unknown
#                        authority's, then, once trusted, opens twice in one profile with its
#                        button to the program's link
#   every_profile        Chromium's database and a Firefox profile in each place Firefox keeps
#                        them all trust the authority, twice over, and a profile Firefox never
#                        ran with is named
#   nothing_found        a home without any browser's database says so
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
run_block() { # output file
  (cd "$checkout" && HOME=$home bash -c "$block") > "$1" 2>&1 || true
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
    printf '[Install3B6073811A6ABF12]\r\nDefault=y5d6e7f8.default-release\r\nLocked=1\r\n\r\n[Profile1]\r\nName=spare\r\nIsRelative=0\r\nPath=%s\r\n\r\n[Profile0]\r\nName=default-release\r\nIsRelative=1\r\nPath=y5d6e7f8.default-release\r\n\r\n[General]\r\nStartWithLastProfile=1\r\nVersion=2\r\n' \
      "$never" > "$newer/profiles.ini"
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
    (cd "$checkout" && HOME=$home scripts/trust-devservice-ca --undo) > "$scratch/undo.out" 2>&1 ||
      fail "the undo failed: $(<"$scratch/undo.out")"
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

  *) fail "unknown case $case_name" ;;
esac
