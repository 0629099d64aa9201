#!/usr/bin/env bash
# scripts/install against a scratch home: the files it puts, the entry's validity, the link
# registration as the desktop's own tools read it, and a link opened the way a browser hands it
# on reaching the installed executable. A stub stands in for the program and records its
# arguments.
#
#   install_test.sh SOURCE_DIR CASE
set -uo pipefail
source_dir=$1
case_name=$2
install=$source_dir/scripts/install
app_id=com.vensilor.desktop
link='vensilor-desktop:finish?code=a%20b&state=x$y'

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
check() { # description command...
  local description=$1; shift
  "$@" || fail "$description"
}

# A home of its own, and no desktop of the machine's: xdg-utils then takes its plain path.
use_home() { # folder
  export HOME=$1
  export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
  mkdir -p "$HOME"
  unset XDG_CURRENT_DESKTOP DESKTOP_SESSION GNOME_DESKTOP_SESSION_ID KDE_FULL_SESSION XDG_DATA_DIRS
  # No browser to fall back on; xdg-open looks up scheme handlers only with a display named,
  # which nothing here opens.
  export BROWSER=false DISPLAY=${DISPLAY:-:99}
}

# A build folder whose "vensilor" writes its own path and each argument on a line of $record.
make_stub_build() { # folder record
  mkdir -p "$1"
  cat > "$1/vensilor" <<EOF
#!/bin/sh
printf '%s\n' "\$0" "\$@" > '$2.tmp' && mv '$2.tmp' '$2'
EOF
  chmod 0755 "$1/vensilor"
}

wait_for_file() { # file: the stub runs detached from some launchers
  for _ in $(seq 100); do
    [[ -f $1 ]] && return 0
    sleep 0.1
  done
  return 1
}

entry_value() { sed -n "s/^$1=//p" "$XDG_DATA_HOME/applications/$app_id.desktop"; }

# Opens the link as a browser does and checks that the installed stub got exactly the link.
check_link_reaches() { # record executable desktop-name (empty: none)
  local record=$1 executable=$2 desktop=$3
  rm -f "$record"
  if [[ -n $desktop ]]; then
    XDG_CURRENT_DESKTOP=$desktop xdg-open "$link" || fail "xdg-open ($desktop) failed"
  else
    xdg-open "$link" || fail "xdg-open (no desktop) failed"
  fi
  if wait_for_file "$record"; then
    [[ $(<"$record") == "$executable"$'\n'"$link" ]] ||
      fail "the run was '$(<"$record")', not the installed executable with the link alone"
  else
    fail "opening the link under '${desktop:-no desktop}' did not run the installed program"
  fi
}

check_installed_files() { # executable built
  local executable=$1 built=$2
  check "the executable is installed" cmp -s "$built" "$executable"
  check "the executable can be run" test -x "$executable"
  for size in 16 24 32 48 64 256; do
    check "the ${size}px icon is installed" cmp -s "$source_dir/resources/icons/icon-$size.png" \
      "$XDG_DATA_HOME/icons/hicolor/${size}x$size/apps/$app_id.png"
  done
  check "the entry validates" desktop-file-validate "$XDG_DATA_HOME/applications/$app_id.desktop"
  check "the entry names the product" test "$(entry_value Name)" = Vensilor
  check "the entry names the icon" test "$(entry_value Icon)" = "$app_id"
  check "the entry handles the scheme" test "$(entry_value MimeType)" = "x-scheme-handler/vensilor-desktop;"
}

case $case_name in
  plain_paths)
    use_home "$scratch/home"
    make_stub_build "$scratch/build" "$scratch/args"
    "$install" --build-dir="$scratch/build" > "$scratch/out" || fail "install failed: $(<"$scratch/out")"
    check_installed_files "$HOME/.local/bin/vensilor" "$scratch/build/vensilor"
    check "Exec names the installed executable unquoted, with the link's field code" \
      test "$(entry_value Exec)" = "$HOME/.local/bin/vensilor %u"
    check "the desktop's handler cache knows the entry" \
      grep -qx "x-scheme-handler/vensilor-desktop=$app_id.desktop;" "$XDG_DATA_HOME/applications/mimeinfo.cache"
    default=$(xdg-mime query default x-scheme-handler/vensilor-desktop)
    check "xdg-mime names the entry as the handler (got '$default')" test "$default" = "$app_id.desktop"
    check_link_reaches "$scratch/args" "$HOME/.local/bin/vensilor" ""
    check_link_reaches "$scratch/args" "$HOME/.local/bin/vensilor" GNOME
    ;;

  awkward_paths)
    # Spaces and the characters that an Exec line must quote or escape, in every folder.
    use_home "$scratch/my home \"quoted\""
    export XDG_DATA_HOME="$HOME/data \$HOME \`x\` back\\slash" XDG_CONFIG_HOME="$HOME/con fig"
    make_stub_build "$scratch/build 'one'" "$scratch/args"
    prefix="$scratch/pre fix;&(x)"
    "$install" --build-dir="$scratch/build 'one'" --prefix="$prefix" > "$scratch/out" ||
      fail "install failed: $(<"$scratch/out")"
    check_installed_files "$prefix/bin/vensilor" "$scratch/build 'one'/vensilor"
    mime=$(gio mime x-scheme-handler/vensilor-desktop)
    check "GIO names the entry as the handler" grep -q "^Default application.*: $app_id.desktop$" <<< "$mime"
    check_link_reaches "$scratch/args" "$prefix/bin/vensilor" GNOME
    ;;

  again_and_uninstall)
    use_home "$scratch/home"
    make_stub_build "$scratch/build" "$scratch/args"
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications"
    printf '[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/vensilor-desktop=other.desktop;\n' \
      > "$XDG_CONFIG_HOME/mimeapps.list"
    printf '[Desktop Entry]\nType=Application\nName=Other\nExec=true %%u\nMimeType=text/html;\n' \
      > "$XDG_DATA_HOME/applications/other.desktop"
    for round in 1 2; do
      "$install" --build-dir="$scratch/build" > "$scratch/out" || fail "install round $round failed: $(<"$scratch/out")"
    done
    check_installed_files "$HOME/.local/bin/vensilor" "$scratch/build/vensilor"
    check "a second install leaves one handler line" \
      test "$(grep -c '^x-scheme-handler/vensilor-desktop=' "$XDG_CONFIG_HOME/mimeapps.list")" = 1
    check "the program is the handler after installing again" \
      test "$(xdg-mime query default x-scheme-handler/vensilor-desktop)" = "$app_id.desktop"
    check "no temporary files are left" test -z "$(find "$HOME" -name '.*.??????')"

    # What the program itself made: its "Start at login" entry, and its data.
    mkdir -p "$XDG_CONFIG_HOME/autostart" "$XDG_DATA_HOME/$app_id"
    printf '[Desktop Entry]\nType=Application\nName=Vensilor\nExec=%s --background\n' "$HOME/.local/bin/vensilor" \
      > "$XDG_CONFIG_HOME/autostart/$app_id.desktop"
    echo store > "$XDG_DATA_HOME/$app_id/store.db"

    "$install" --uninstall > "$scratch/out" || fail "uninstall failed: $(<"$scratch/out")"
    check "the executable is removed" test ! -e "$HOME/.local/bin/vensilor"
    check "the login entry is removed" test ! -e "$XDG_CONFIG_HOME/autostart/$app_id.desktop"
    check "the program's data stays" test -f "$XDG_DATA_HOME/$app_id/store.db"
    check "the entry is removed" test ! -e "$XDG_DATA_HOME/applications/$app_id.desktop"
    check "no icon is left" test -z "$(find "$XDG_DATA_HOME/icons" -name "$app_id.png")"
    check "the handler cache forgets the entry" \
      bash -c "! grep -q '$app_id' '$XDG_DATA_HOME/applications/mimeinfo.cache'"
    check "the user's other choices stay" grep -qx 'text/html=firefox.desktop' "$XDG_CONFIG_HOME/mimeapps.list"
    check "mimeapps.list no longer names the program" bash -c "! grep -q '$app_id' '$XDG_CONFIG_HOME/mimeapps.list'"
    check "the other entry is left alone" test -f "$XDG_DATA_HOME/applications/other.desktop"
    "$install" --uninstall > "$scratch/out" || fail "a second uninstall failed: $(<"$scratch/out")"
    ;;

  refusals)
    use_home "$scratch/home"
    mkdir -p "$scratch/empty build"
    if "$install" --build-dir="$scratch/empty build" > "$scratch/out" 2>&1; then
      fail "install without an executable succeeded"
    fi
    check "the failure names the missing executable" grep -q "no executable $scratch/empty build/vensilor" "$scratch/out"
    make_stub_build "$scratch/build" "$scratch/args"
    for prefix in "$scratch/100%" "$scratch/tab"$'\t' "$scratch/latin1-"$'\xe9'; do
      if "$install" --build-dir="$scratch/build" --prefix="$prefix" > "$scratch/out" 2>&1; then
        fail "install under '$prefix' succeeded"
      fi
      check "the failure for '$prefix' says why" grep -q "holds a control character, '%' or bytes that are not UTF-8" "$scratch/out"
      check "a refused install under '$prefix' puts nothing" test -z "$(find "$HOME" "$prefix" -type f 2>/dev/null)"
    done
    ;;

  *)
    echo "unknown case $case_name" >&2
    exit 2
    ;;
esac

exit $((failures > 0))
