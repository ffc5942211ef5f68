#!/usr/bin/env bash
# Fails when a library object defines a writable global or static variable:
# two computations in one process, or a library embedded in another program,
# must not share state. Constant tables (.rodata, .data.rel.ro) are fine; the
# compiler's own pointer to the exception personality routine is no state.
#
#   tests/no_global_state.sh LIBRARY.a...
set -euo pipefail
status=0
for lib in "$@"; do
  found=$(objdump -t "$lib" | awk '$0 ~ / O \.(data|bss|tbss|tdata)/ && $0 !~ /\.data\.rel\.ro/ && $NF !~ /^DW\.ref\./ {print $NF}' |
          c++filt | sort -u)
  if [ -n "$found" ]; then
    echo "$(basename "$lib") defines writable globals or statics:"
    echo "$found" | sed 's/^/  /'
    status=1
  fi
done
exit $status
