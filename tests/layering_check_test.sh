#!/bin/bash
# The boundary check on small trees: a tree that keeps the boundary passes,
# and each way of crossing it fails and names the file that does.
# Usage: layering_check_test.sh CHECK_SCRIPT
set -u
check=${1:?usage: layering_check_test.sh CHECK_SCRIPT}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failures=0

# A tree that keeps the boundary: a worker header with the library, one
# without it that the UI includes, a worker file using the safe copy and a
# worker file including its own folder's header by a short name.
make_tree() {
  rm -rf "$root/src"
  mkdir -p "$root/src/worker/annot" "$root/src/app" "$root/src/view"
  printf '#include <mupdf/fitz.h>\n' >"$root/src/worker/jobs.h"
  printf '#include "worker/jobs.h"\n' >"$root/src/worker/internal.h"
  printf '#include <glib.h>\n' >"$root/src/worker/worker.h"
  printf '#include "worker/internal.h"\n#include "worker/safe_copy.h"\n' >"$root/src/worker/save.cpp"
  printf '#include "annot/writer.h"\n' >"$root/src/worker/notes.cpp"
  printf '#include <mupdf/pdf.h>\n' >"$root/src/worker/annot/writer.h"
  printf '#include <glib.h>\n' >"$root/src/worker/safe_copy.h"
  printf '#include <gtk/gtk.h>\n#include "worker/worker.h"\n' >"$root/src/app/tabs.cpp"
  printf '#include <pango/pango.h>\n' >"$root/src/view/draw.cpp"
}

expect() {   # expect pass|fail FILE-NAMED DESCRIPTION
  local want=$1 named=$2 what=$3 out status
  out=$(bash "$check" "$root/src" 2>&1)
  status=$?
  if [ "$want" = pass ] && [ $status -ne 0 ]; then
    echo "FAIL $what: the check refused a sound tree:"; echo "$out"; failures=$((failures + 1))
  elif [ "$want" = fail ] && { [ $status -eq 0 ] || ! grep -q "^$named:" <<<"$out"; }; then
    echo "FAIL $what: not reported against $named:"; echo "$out"; failures=$((failures + 1))
  fi
}

make_tree
expect pass "" "a tree that keeps the boundary"

cases=(
  "worker/render.cpp|#include <cairo.h>|cairo on the worker thread"
  "worker/records.h|#include <gtk/gtk.h>|GTK in a worker header"
  "worker/annot/text.cpp|#include <pango/pangocairo.h>|Pango in a worker subfolder"
  "worker/widgets.h|#include \"view/form_widgets.h\"|a view header on the worker thread"
  "worker/annot/note.cpp|#include \"app/tabs.h\"|an app header from a worker subfolder"
  "worker/safe_copy.h|#include <gtk/gtk.h>|GTK in the shared safe copy"
  "worker/safe_copy.cpp|#include \"worker/jobs.h\"|the library in the safe copy the main loop calls"
  "view/canvas.cpp|#include <mupdf/fitz.h>|the library included on the main loop"
  "app/menus.cpp|#include \"worker/internal.h\"|the library through a worker header"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line what <<<"$c"
  make_tree
  printf '%s\n' "$line" >>"$root/src/$file"
  expect fail "$file" "$what"
done

[ $failures -eq 0 ] && echo "The boundary check holds on ${#cases[@]} crossings and a sound tree"
exit $(( failures > 0 ))
