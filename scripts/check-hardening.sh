#!/usr/bin/env bash
# Checks that each program given carries the hardening the build gives the
# programs that run privileged: position-independent (ELF type DYN),
# relocations read-only and bound at start (GNU_RELRO with BIND_NOW or the
# NOW flag), the stack protector (__stack_chk_fail) and fortified libc calls
# (a __*_chk function). Says what each one lacks; fails when any lacks one.
set -euo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 PROGRAM..." >&2
  exit 2
fi
status=0
for program in "$@"; do
  header=$(readelf -hW "$program")
  dynamic=$(readelf -dW "$program")
  segments=$(readelf -lW "$program")
  symbols=$(readelf --dyn-syms -W "$program")
  missing=()
  grep -Eq 'Type:[[:space:]]+DYN' <<<"$header" || missing+=("position-independent code (PIE)")
  grep -q 'GNU_RELRO' <<<"$segments" || missing+=("read-only relocations (RELRO)")
  grep -Eq '\(BIND_NOW\)|\(FLAGS(_1)?\).*[[:space:]]NOW' <<<"$dynamic" || missing+=("immediate binding (BIND_NOW)")
  grep -q '__stack_chk_fail' <<<"$symbols" || missing+=("stack protector (__stack_chk_fail)")
  # Counted, not quit at the first match: a reader that stops early leaves
  # the writer of the pipe a SIGPIPE, which pipefail takes for a failure.
  [ "$(grep -v '__stack_chk' <<<"$symbols" | grep -Ec '[[:space:]]__[a-z0-9_]+_chk(@|$)' || true)" -gt 0 ] ||
    missing+=("fortified libc calls (_FORTIFY_SOURCE)")
  if [ ${#missing[@]} -gt 0 ]; then
    status=1
    for m in "${missing[@]}"; do echo "$program: no $m"; done
  else
    echo "$program: hardened"
  fi
done
exit "$status"
