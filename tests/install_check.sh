#!/usr/bin/env bash
# Installs the program into a staging folder (DESTDIR) and checks it as a
# desktop would find it.
#
#   install_check.sh files BUILD     the installed files, the desktop entry
#                                    and the AppStream metadata
#   install_check.sh italian BUILD   the installed program, with the Italian
#                                    setting, speaks Italian from the
#                                    installed catalogue
#
# The folders come from the environment, as the build configured them:
# APP_ID, APP_VERSION, LINGUAS, BINDIR, DATADIR, LOCALEDIR (absolute).
set -euo pipefail
check=$1 build=$2

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

check_files() {
  local expected actual
  expected=$({
    echo "$BINDIR/larkspindle"
    for lang in $LINGUAS; do echo "$LOCALEDIR/$lang/LC_MESSAGES/tessaloom.mo"; done
    echo "$DATADIR/applications/$APP_ID.desktop"
    echo "$DATADIR/metainfo/$APP_ID.metainfo.xml"
    echo "$DATADIR/icons/hicolor/scalable/apps/$APP_ID.svg"
    echo "$DATADIR/icons/hicolor/symbolic/apps/$APP_ID-symbolic.svg"
  } | sort)
  actual=$(cd "$stage" && find . ! -type d | sed 's|^\.||' | sort)
  diff -u <(echo "$expected") <(echo "$actual") || fail "the installed files differ from the expected list"
  [ -x "$stage$BINDIR/larkspindle" ] || fail "the program is not executable"

  local desktop=$stage$DATADIR/applications/$APP_ID.desktop
  local metainfo=$stage$DATADIR/metainfo/$APP_ID.metainfo.xml
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  # The project has no web page to name.
  appstreamcli validate --no-net --override=url-homepage-missing=info "$metainfo" >/dev/null ||
    { appstreamcli validate --no-net --override=url-homepage-missing=info "$metainfo"; fail "appstreamcli validate"; }

  # The entry starts the installed program with URIs, under the installed icon.
  grep -qx 'Exec=larkspindle %U' "$desktop" || fail "Exec is not 'larkspindle %U'"
  grep -qx "Icon=$APP_ID" "$desktop" || fail "Icon is not $APP_ID"
  grep -qx 'StartupNotify=true' "$desktop" || fail "no StartupNotify"
  # Italian texts merged from the catalogue.
  grep -q '^Comment\[it\]=' "$desktop" || fail "the entry has no Italian comment"
  grep -q '<summary xml:lang="it">' "$metainfo" || fail "the metadata have no Italian summary"

  # The software centre offers the program for the types the file manager
  # opens with it.
  local entry_types provided
  entry_types=$(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort)
  provided=$(sed -n 's|.*<mediatype>\(.*\)</mediatype>.*|\1|p' "$metainfo" | sort)
  diff -u <(echo "$entry_types") <(echo "$provided") || fail "MimeType and the provided media types differ"

  local newest
  newest=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$metainfo" | head -1)
  [ "$newest" = "$APP_VERSION" ] || fail "the newest release is '$newest', the program is $APP_VERSION"
  echo "installed files, desktop entry and metadata: ok"
}

# The password question of an encrypted PDF is the first window with a
# translated title; it is read from the X server the program draws on, and so
# is the main window's class.
check_italian() {
  # Under the C locale the chosen language needs one of these (as the program
  # looks for them) to show.
  if ! locale -a 2>/dev/null | grep -qix -e 'it_IT.utf-\?8' -e 'en_US.utf-\?8' -e 'en_GB.utf-\?8'; then
    echo "SKIP: the system has no Italian or English locale, so no language can show"
    exit 77
  fi
  mkdir -p "$stage/config/larkspindle-velmira" "$stage/docs"
  printf '[General]\nlanguage=it\n' > "$stage/config/larkspindle-velmira/settings.ini"
  qpdf --empty --encrypt --user-password=u --owner-password=o --bits=256 -- "$stage/docs/locked.pdf"

  # A display and a session bus of its own: the program is the one instance
  # there, and no other test sees its window.
  XDG_CONFIG_HOME=$stage/config XDG_RUNTIME_DIR=$stage GSK_RENDERER=cairo GTK_A11Y=none \
    NO_AT_BRIDGE=1 ASAN_OPTIONS=detect_leaks=0 \
    xvfb-run -a -s "-noreset -screen 0 1280x1024x24" dbus-run-session -- bash -c '
      "$1" "$2" >"$3/program.log" 2>&1 &
      program=$!
      title=""
      for _ in $(seq 600); do
        title=$(xwininfo -root -tree | grep -o "\"Password [^\"]*locked.pdf\"" | head -1 || true)
        [ -n "$title" ] && break
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
      done
      main=$(xwininfo -root -tree | grep -o "0x[0-9a-f]* \"[^\"]*Larkspindle \[" | head -1 | cut -d" " -f1)
      [ -n "$main" ] && xprop -id "$main" WM_CLASS > "$3/wm-class"
      kill "$program" 2>/dev/null || true
      wait "$program" 2>/dev/null || true
      echo "$title" > "$3/title"
    ' check "$stage$BINDIR/larkspindle" "$stage/docs/locked.pdf" "$stage"
  local title
  title=$(cat "$stage/title")
  if [ "$title" != '"Password richiesta - locked.pdf"' ]; then
    cat "$stage/program.log" >&2
    fail "the password question is titled ${title:-(no window)}, not in Italian"
  fi
  echo "installed program in Italian: $title"

  # An X11 desktop finds the entry of the window by its class.
  local class
  class=$(sed -n 's/^StartupWMClass=//p' "$stage$DATADIR/applications/$APP_ID.desktop")
  grep -q ", \"$class\"\$" "$stage/wm-class" 2>/dev/null ||
    fail "the window's class ($(cat "$stage/wm-class" 2>/dev/null)) is not StartupWMClass '$class'"
}

case "$check" in
  files) check_files ;;
  italian) check_italian ;;
  *) fail "unknown check $check" ;;
esac
