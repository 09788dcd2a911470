#!/bin/bash
# The thread boundary of the source tree: code under src/worker (the worker
# thread) includes no GTK, GDK, Pango or cairo header and no header of the
# main-loop folders; the plain file work the main loop calls too (the safe
# copy and the file stamp) and code in the main-loop folders include the
# document library neither directly nor through a worker header. The build
# enforces the same through include paths; this names the file and the way
# back (ctest: "layering").
# Usage: layering_check.sh SRC_DIR
set -u
src=${1:?usage: layering_check.sh SRC_DIR}
src=${src%/}
toolkit='^<(gtk|gdk|gdk-pixbuf|gsk|pango|cairo|graphene|gtksourceview|epoxy)[/.>-]'
ui_folder='^(app|view|annot|protect|organizer)/'
shared_files='^worker/(safe_copy|file_stamp)\.'
failures=0

fail() {
  echo "$1"
  failures=$((failures + 1))
}

# Every include, as parallel arrays: the including file and line (relative to
# src) and the header: "<name>" as written, a quoted one resolved as the
# compiler does, beside the file first and then under src.
inc_file=() inc_line=() inc_header=()
while IFS= read -r entry; do
  file=${entry%%:*}
  rest=${entry#*:}
  line=${rest%%:*}
  text=${rest#*:}
  rel=${file#"$src"/}
  if [[ $text =~ \#[[:space:]]*include[[:space:]]*(\<[^\>]*\>) ]]; then
    header=${BASH_REMATCH[1]}
  elif [[ $text =~ \#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]]; then
    header=${BASH_REMATCH[1]}
    dir=${rel%/*}
    [ "$dir" != "$rel" ] && [ -e "$src/$dir/$header" ] && header=$dir/$header
  else
    continue
  fi
  inc_file+=("$rel")
  inc_line+=("$line")
  inc_header+=("$header")
done < <(grep -r -n -E '^[[:space:]]*#[[:space:]]*include' --include='*.h' --include='*.cpp' "$src")

# Worker headers that bring in the document library, directly or through
# other headers, to a fixed point.
declare -A pulls_mupdf=()
for i in "${!inc_file[@]}"; do
  if [[ ${inc_file[$i]} == worker/*.h && ${inc_header[$i]} == \<mupdf/* ]]; then
    pulls_mupdf[${inc_file[$i]}]=1
  fi
done
changed=1
while [ $changed = 1 ]; do
  changed=0
  for i in "${!inc_file[@]}"; do
    f=${inc_file[$i]}
    if [[ $f == worker/*.h && -z ${pulls_mupdf[$f]:-} && -n ${pulls_mupdf[${inc_header[$i]}]:-} ]]; then
      pulls_mupdf[$f]=1
      changed=1
    fi
  done
done

for i in "${!inc_file[@]}"; do
  f=${inc_file[$i]}
  h=${inc_header[$i]}
  at="$f:${inc_line[$i]}"
  shown=$h
  [[ $h == \<* ]] || shown="\"$h\""
  if [[ $f == worker/* ]]; then
    if [[ $h =~ $toolkit ]]; then
      fail "$at: includes $shown on the worker thread, which builds without GTK, GDK, Pango or cairo: keep drawing and widgets in the main-loop folders"
    elif [[ $h =~ $ui_folder ]]; then
      fail "$at: includes $shown, a main-loop header, on the worker thread: move what both threads need (records, formats, plain computation) to src/worker"
    elif [[ $f =~ $shared_files && ($h == \<mupdf/* || -n ${pulls_mupdf[$h]:-}) ]]; then
      fail "$at: includes $shown, but this file work is called on the main loop too and uses GLib only"
    fi
  elif [[ $f =~ $ui_folder ]]; then
    if [[ $h == \<mupdf/* ]]; then
      fail "$at: includes $shown on the main loop: only src/worker calls the document library; send a request through worker/worker.h"
    elif [ -n "${pulls_mupdf[$h]:-}" ]; then
      fail "$at: includes $shown, which brings in the document library, on the main loop: declare what the UI calls in a worker header without it (worker/worker.h)"
    fi
  fi
done

if [ $failures -gt 0 ]; then
  echo "$failures include(s) cross the thread boundary (README, Layout)"
  exit 1
fi
echo "The thread boundary holds (${#inc_file[@]} includes; ${#pulls_mupdf[@]} worker headers bring in the document library)"
