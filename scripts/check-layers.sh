#!/usr/bin/env bash
# Keeps the tree's modules and the application's layers apart, from the
# sources alone (no build):
#   - a module includes no module that comes after it in the top
#     CMakeLists.txt's order (ZEL_ALL_MODULES), tests included, so the lower
#     modules build and test on their own (as the GCC tree of the modules
#     without Qt does);
#   - no module before the shared views (FanUI), and not FanUI/Core, includes
#     a Qt header or names Qt in its CMakeLists.txt;
#   - the core (ZelApp/Core/) includes no view, shell or desktop header;
#   - a view model (any ZelApp/**/Model/ folder) includes no view, shell or
#     desktop header, other models excepted;
#   - neither includes a Qt Widgets or Qt Gui header, nor the shared widgets
#     (FanUI/Views/);
#   - the views (ZelApp/Views/) never include the shell (ZelApp/Shell/);
#   - the shared view controls (ZelApp/Views/Controls/, their model too)
#     include no feature (any other folder of ZelApp/Views/): the features
#     build on them, never the other way;
#   - no header of the views (ZelApp/Views/, FanUI/) reads the JSON library,
#     directly or through any header it includes (the project's own includes
#     are followed): records, their JSON coding and the store stay behind
#     headers of their own, so a view's header costs no JSON parse.
# Tests and test support count as part of their folder. Prints each
# offending include and fails when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

# Qt's own folders say which headers are Widgets or Gui ones; without Qt's
# headers at hand every Qt header is taken for one.
qt_root=""
for candidate in /usr/include/*/qt6 /usr/include/qt6; do
  if [ -d "$candidate/QtCore" ]; then
    qt_root=$candidate
    break
  fi
done

is_widgets_or_gui() {
  local header=$1
  case $header in
    QtWidgets/* | QtGui/*) return 0 ;;
    Qt*/*) return 1 ;;
    Q*) ;;
    *) return 1 ;;
  esac
  [ -z "$qt_root" ] && return 0
  [ -e "$qt_root/QtWidgets/$header" ] || [ -e "$qt_root/QtGui/$header" ]
}

# Sets `resolved` to the project-rooted path of a quoted include, also when
# it is written relative to the including file; a subshell only when the
# path climbs with "..".
resolve() {
  local file=$1 included=$2
  if [[ $included != .* && -d ${included%%/*} ]]; then
    resolved=$included
  elif [[ $included != *..* && $included != ./* ]]; then
    resolved=${file%/*}/$included
  else
    resolved=$(realpath -m --relative-to=. "${file%/*}/$included")
  fi
}

# The project's own includes of each file, and the JSON library's headers
# any file includes directly, gathered by the walk below.
declare -A includes_of=()
declare -A json_header=()
declare -A view_headers=()

failures=0
fail() {
  echo "$1: includes $2 ($3)"
  failures=$((failures + 1))
}

# The module order, read from where the build takes it.
read -r -a modules <<<"$(sed -n '/^set(ZEL_ALL_MODULES/,/)/p' CMakeLists.txt |
  tr -d '()' | sed 's/set\s*ZEL_ALL_MODULES//' | tr -s ' \n' ' ')"
[ "${#modules[@]}" -gt 0 ] || { echo "check-layers: no module order in CMakeLists.txt" >&2; exit 1; }
declare -A rank
for i in "${!modules[@]}"; do rank[${modules[$i]}]=$i; done
# The fuzz targets come last, as the benchmarks do.
rank[fuzz]=${#modules[@]}
views_rank=${rank[FanUI]:?FanUI is not in the module order}

# Whether a file of the module ranked $1 may use Qt at all.
below_the_views() {
  [ "$1" -lt "$views_rank" ] || [[ $2 == FanUI/Core/* ]]
}

while IFS= read -r file; do
  own=${rank[${file%%/*}]:-}
  [ -n "$own" ] || continue
  if below_the_views "$own" "$file"; then
    fail "$file" "Qt" "nothing below the views builds on Qt"
  fi
done < <(find "${modules[@]}" fuzz -type f -name CMakeLists.txt 2>/dev/null | sort |
  xargs -r grep -lE '\bQt[0-9]*(::|_| |\))|find_package\(Qt' || true)

# Every include line of every source, from one grep: a fork a file made the
# check take over a minute on two busy cores.
while IFS= read -r entry; do
  file=${entry%%:*}
  line=${entry#*:}
  module=${file%%/*}
  own=${rank[$module]:-}
  [ -n "$own" ] || continue
  case $file in
    ZelApp/Core/*) layer=core ;;
    ZelApp/*/Model/*) layer=model ;;
    ZelApp/Views/*) layer=view ;;
    *) layer="" ;;
  esac
  if [[ $file == ZelApp/Views/*.h || $file == ZelApp/Views/*.hpp || $file == FanUI/*.h || $file == FanUI/*.hpp ]]; then
    view_headers[$file]=1
  fi
  if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^>]+)\> ]]; then
    header=${BASH_REMATCH[1]}
    if [[ $header == nlohmann/* ]]; then json_header[$file]=$header; fi
    if [[ $header == Q* ]] && below_the_views "$own" "$file"; then
      fail "$file" "<$header>" "no Qt below the views"
    fi
    if [ -n "$layer" ] && [ "$layer" != view ] && is_widgets_or_gui "$header"; then
      fail "$file" "<$header>" "no Qt Widgets or Gui below the views"
    fi
  elif [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
    resolve "$file" "${BASH_REMATCH[1]}"
    target=$resolved
    includes_of[$file]+=" $target"
    theirs=${rank[${target%%/*}]:-}
    if [ -n "$theirs" ] && [ "$theirs" -gt "$own" ]; then
      fail "$file" "$target" "$module comes before ${target%%/*} in the module order"
    fi
    if [[ $file == ZelApp/Views/Controls/* && $target == ZelApp/Views/* && $target != ZelApp/Views/Controls/* ]]; then
      fail "$file" "$target" "the shared view controls include no feature"
    fi
    case $layer:$target in
      view:ZelApp/Shell/*)
        fail "$file" "$target" "the views never reach the shell" ;;
      model:ZelApp/Views/*/Model/*) ;;
      core:ZelApp/Views/* | core:ZelApp/Shell/* | core:ZelApp/Desktop/* | \
      model:ZelApp/Views/* | model:ZelApp/Shell/* | model:ZelApp/Desktop/*)
        fail "$file" "$target" "the $layer stays below the views, the shell and the desktop" ;;
      core:FanUI/Views/* | model:FanUI/Views/*)
        fail "$file" "$target" "the shared widgets are Qt Widgets" ;;
    esac
  fi
done < <(find "${modules[@]}" fuzz -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.c' \) \
  2>/dev/null | sort | xargs -r grep -HE '^[[:space:]]*#[[:space:]]*include' || true)

# Sets json_via[file] to the chain of includes by which the file reads the
# JSON library, or to nothing; each file is walked once.
declare -A json_via=()
find_json() {
  local file=$1 next
  [[ -v json_via[$file] ]] && return
  json_via[$file]=""
  if [ -n "${json_header[$file]:-}" ]; then
    json_via[$file]="<${json_header[$file]}>"
    return
  fi
  for next in ${includes_of[$file]:-}; do
    find_json "$next"
    if [ -n "${json_via[$next]}" ]; then
      json_via[$file]="$next → ${json_via[$next]}"
      return
    fi
  done
}
mapfile -t sorted_view_headers < <(printf '%s\n' "${!view_headers[@]}" | sort)
for file in "${sorted_view_headers[@]}"; do
  find_json "$file"
  if [ -n "${json_via[$file]}" ]; then
    fail "$file" "${json_via[$file]}" "the views' headers read no JSON: codings stay in coding headers and .cpp files"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "check-layers: $failures include(s) cross the modules' order or the application's layers" >&2
  exit 1
fi
echo "check-layers: the modules' order and the application's layers hold"
