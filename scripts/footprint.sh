#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# The library's footprint on 32-bit ARM (Thumb-2, preset arm-release), on
# big-endian MIPS (preset mips-release) and on x86-64 (preset release):
# stripped size, compressed (xz -9, as firmware images store it) and with
# segments aligned to 4 KiB pages (TINYPCAPNG_MAX_PAGE_SIZE=4096), code,
# run-time dependencies, the newest glibc symbol version it needs, its
# hardening, and the stack and heap that writing and reading take. Prints one
# compact table.
#
#   scripts/footprint.sh        (builds into build/footprint/)
#
# Bash, for pipefail: a failing tool in a pipeline fails the report instead
# of leaving an empty cell.
# Stack, library frames: the deepest chain of the library's own frames from
# an exported function, from GCC's call graph of the code as linked
# (-fcallgraph-info=su); libc's and libgcc's frames are not in it, and an
# indirect call counts as the deepest library function called only that way.
# Stack and heap, measured: bench/footprint_probe.c run on the target (under
# qemu-arm for ARM), libc included: open a file, write a section, two
# interfaces and 100 packets of 60 to 1514 bytes, close it, read it back.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh build g++-arm-linux-gnueabihf libc6-dev-armhf-cross \
  g++-mips-linux-gnu libc6-dev-mips-cross qemu-user xz-utils
# TINYPCAPNG_JOBS caps the parallel jobs on a shared machine.
jobs=${TINYPCAPNG_JOBS:-$(nproc 2>/dev/null || echo 2)}
root=build/footprint
mkdir -p "$root"

# Prints the deepest chain of library frames from the entry points given:
# "BYTES entry > callee > ...". Reads GCC's .ci call-graph files.
deepest_chain() {
  entries=$1
  shift
  awk -v entries="$entries" '
    function quoted(key,   rest) {
      rest = substr($0, index($0, key ": \"") + length(key) + 3)
      return substr(rest, 1, index(rest, "\"") - 1)
    }
    /^node:/ {
      title = quoted("title"); label = quoted("label")
      name[title] = label; sub(/\\n.*/, "", name[title])
      if (match(label, /[0-9]+ bytes/)) frame[title] = substr(label, RSTART, RLENGTH) + 0
    }
    /^edge:/ {
      from = quoted("sourcename"); to = quoted("targetname")
      callees[from] = callees[from] " " to
      if (to != "__indirect_call") called[to] = 1
    }
    function depth(node,   list, count, i, d, best, next_node) {
      if (node in memo) return memo[node]
      if (!(node in frame)) return 0
      memo[node] = frame[node] # a recursion would stop here
      best = 0; next_node = ""
      count = split(callees[node], list, " ")
      for (i = 1; i <= count; i++) {
        d = list[i] == "__indirect_call" ? indirect_depth() : depth(list[i])
        if (d > best) { best = d; next_node = list[i] == "__indirect_call" ? indirect_best : list[i] }
      }
      via[node] = next_node
      return memo[node] = frame[node] + best
    }
    # Functions only reached through a pointer: never called directly, not exported.
    function indirect_depth(   node, d, best, best_node) {
      best = 0
      for (node in frame)
        if (!(node in called) && name[node] !~ /^pcapng_/ && (d = depth(node)) > best) {
          best = d; best_node = node
        }
      indirect_best = best_node
      return best
    }
    END {
      count = split(entries, list, " ")
      best = -1
      for (i = 1; i <= count; i++)
        if ((d = depth(list[i])) > best) { best = d; top = list[i] }
      chain = best " " name[top]
      for (node = via[top]; node != ""; node = via[node]) chain = chain " > " name[node]
      print chain
    }' "$@"
}

# measure NAME PRESET TOOL_PREFIX RUN_PREFIX: key=value lines for one target.
measure() {
  name=$1 preset=$2 prefix=$3 run=$4
  dir=$root/$name
  graph=-fcallgraph-info=su
  cmake --preset "$preset" -B "$dir" -DTINYPCAPNG_BUILD_TESTS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=OFF \
    -DTINYPCAPNG_BUILD_PROGRAMS=OFF -DTINYPCAPNG_INSTALL=OFF -DCMAKE_C_FLAGS="$graph" -DCMAKE_CXX_FLAGS="$graph" -DCMAKE_SHARED_LINKER_FLAGS="$graph" >/dev/null
  # Relinked every time, so that the link-time call graph is written again.
  find "$dir" -maxdepth 1 -name '*ltrans*.ci' -delete
  rm -f "$dir"/libtinypcapng.so "$dir"/libtinypcapng.so.*
  cmake --build "$dir" -j "$jobs" --target tinypcapng >/dev/null
  lib=$(readlink -f "$dir/libtinypcapng.so")
  stripped=$dir/libtinypcapng.stripped.so
  "${prefix}strip" --strip-all -o "$stripped" "$lib"

  file=$(wc -c <"$stripped" | tr -d ' ')
  echo "file=$file"
  xz=$(xz -9 -c "$stripped" | wc -c | tr -d ' ')
  echo "xz=$xz"
  # The same library with its segments on 4 KiB pages.
  small_pages=$dir-4k
  cmake --preset "$preset" -B "$small_pages" -DTINYPCAPNG_BUILD_TESTS=OFF -DTINYPCAPNG_BUILD_EXAMPLES=OFF \
    -DTINYPCAPNG_BUILD_PROGRAMS=OFF -DTINYPCAPNG_INSTALL=OFF -DTINYPCAPNG_MAX_PAGE_SIZE=4096 >/dev/null
  cmake --build "$small_pages" -j "$jobs" --target tinypcapng >/dev/null
  "${prefix}strip" --strip-all -o "$small_pages/stripped.so" "$(readlink -f "$small_pages/libtinypcapng.so")"
  file4k=$(wc -c <"$small_pages/stripped.so" | tr -d ' ')
  echo "file4k=$file4k"
  xz4k=$(xz -9 -c "$small_pages/stripped.so" | wc -c | tr -d ' ')
  echo "xz4k=$xz4k"
  text=$("${prefix}size" -A "$stripped" | awk '$1 == ".text" { print $2 }')
  echo "text=$text"
  berkeley=$("${prefix}size" -B "$stripped" | awk 'NR == 2 { print $1 " / " $2 " / " $3 }')
  echo "berkeley=$berkeley"
  # Zeros between the loaded segments, there to keep each on its own pages:
  # code can grow this much before the file grows by a page.
  padding=$("${prefix}readelf" -lW "$stripped" | awk '
      function hex(s,   n, i) {
        n = 0
        for (i = 3; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(tolower(s), i, 1)) - 1
        return n
      }
      $1 == "LOAD" { offset = hex($2); if (end && offset > end) gap += offset - end; end = offset + hex($5) }
      END { print gap + 0 }')
  echo "padding=$padding"
  needed=$("${prefix}readelf" -dW "$stripped" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ' | sed 's/ $//')
  echo "needed=$needed"
  versions=$("${prefix}objdump" -T "$stripped" | grep -o 'GLIBC_[0-9.]*' | sort -u -V)
  newest=$(echo "$versions" | tail -n 1)
  symbols=$("${prefix}objdump" -T "$stripped" | awk -v v="($newest)" 'index($0, v) { print $NF }' | sort -u | tr '\n' ' ')
  echo "glibc=$newest (${symbols% }), others $(echo "$versions" | tail -n 2 | head -n 1)"
  program_headers=$("${prefix}readelf" -lW "$stripped")
  dynamic_section=$("${prefix}readelf" -dW "$stripped")
  hardening=""
  if grep -q GNU_RELRO <<<"$program_headers"; then hardening="relro"; fi
  if grep -q 'FLAGS.*BIND_NOW' <<<"$dynamic_section"; then hardening="$hardening, now"; fi
  if ! grep GNU_STACK <<<"$program_headers" | grep -q RWE; then hardening="$hardening, no exec stack"; fi
  echo "hardening=$hardening"

  # The code as linked: from the link-time optimiser when it ran, else from
  # the compiler's own objects.
  graphs=$(find "$dir" -maxdepth 1 -name '*ltrans*.ci')
  [ -n "$graphs" ] || graphs=$(find "$dir" -name '*.ci')
  # shellcheck disable=SC2086
  echo "stack.write=$(deepest_chain "pcapng_file_open pcapng_file_close pcapng_file_size_exceeds_limit
      pcapng_file_truncate pcapng_write_section_block pcapng_write_interface_block
      pcapng_write_enhanced_packet_block" $graphs)"
  # shellcheck disable=SC2086
  echo "stack.read=$(deepest_chain "pcapng_file_read pcapng_fp_read" $graphs)"

  "${prefix}gcc" -O2 -std=c99 -Wall -Wextra -Werror -Iinclude bench/footprint_probe.c \
    -L"$dir" -ltinypcapng -Wl,-z,now -o "$dir/footprint_probe"
  scratch=$(mktemp -d)
  # shellcheck disable=SC2086
  if ! $run "$dir/footprint_probe" "$scratch"; then
    rm -rf "$scratch"
    echo "$name: the probe failed" >&2
    exit 1
  fi
  rm -rf "$scratch"
}

measure arm arm-release arm-linux-gnueabihf- \
  "qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=$root/arm" >"$root/arm.txt"
measure mips mips-release mips-linux-gnu- \
  "qemu-mips -L /usr/mips-linux-gnu -E LD_LIBRARY_PATH=$root/mips" >"$root/mips.txt"
measure x86-64 release "" "env LD_LIBRARY_PATH=$root/x86-64" >"$root/x86-64.txt"

# ---- The table ------------------------------------------------------------
value() { sed -n "s/^$2=//p" "$root/$1.txt"; }
field() { value "$1" "$2" | cut -d' ' -f"$3"; }

# count, bytes of one phase's allocations by one caller
allocations() {
  count=$(field "$1" "$2.heap.$3" 1)
  case $count in
    0) echo "none" ;;
    1) echo "1 of $(field "$1" "$2.heap.$3" 2) B" ;;
    *) echo "$count, $(field "$1" "$2.heap.$3" 2) B" ;;
  esac
}

cell() {
  target=$1
  case $2 in
    stack-write-frames) echo "$(field "$target" stack.write 1) B" ;;
    stack-read-frames) echo "$(field "$target" stack.read 1) B + callback" ;;
    stack-write) # the deepest of the three write-side phases
      echo "$(for phase in open write close; do value "$target" "$phase.stack"; done | sort -n | tail -n 1) B" ;;
    stack-read) echo "$(value "$target" read.stack) B + callback" ;;
    heap-open) echo "$(allocations "$target" open library) / $(allocations "$target" open libc)" ;;
    heap-write) echo "$(allocations "$target" write library) / $(allocations "$target" write libc)" ;;
    heap-read)
      expected=$(($(value "$target" blocks) + $(value "$target" interfaces)))
      count=$(field "$target" read.heap.library 1)
      if [ "$count" = "$expected" ]; then echo "1 per block + 1 per name"; else echo "$count for $expected blocks and names"; fi ;;
    heap-read-sizes)
      echo "$(field "$target" read.heap.library 3) / $(field "$target" read.heap.libc 2) / $(value "$target" read.heap.peak) B" ;;
    small-pages) echo "$(value "$target" file4k); $(value "$target" xz4k)" ;;
    *) value "$target" "$2" ;;
  esac
}

row() { printf '%-34s %-40s %-40s %s\n' "$1" "$(cell arm "$2")" "$(cell mips "$2")" "$(cell x86-64 "$2")"; }

echo
printf '%-34s %-40s %-40s %s\n' "" "arm (Thumb-2, arm-release)" "mips (big-endian, mips-release)" "x86-64 (release)"
row "library, stripped (bytes)" file
row "  the same, xz -9" xz
row "  with 4 KiB pages; xz -9" small-pages
row "  code: .text (bytes)" text
row "  size: text / data / bss" berkeley
row "  page padding in the file" padding
row "run-time dependencies" needed
row "newest glibc symbol version" glibc
row "hardening" hardening
row "stack, library frames: write" stack-write-frames
row "stack, library frames: read" stack-read-frames
row "stack, measured with libc: write" stack-write
row "stack, measured with libc: read" stack-read
row "heap, open: library / libc" heap-open
row "heap, writing 103 blocks: same" heap-write
row "heap, read back: library" heap-read
row "  largest block / libc / peak" heap-read-sizes
echo
echo "deepest write chain (arm): $(field arm stack.write 2-)"
echo "deepest read chain (arm):  $(field arm stack.read 2-)"
