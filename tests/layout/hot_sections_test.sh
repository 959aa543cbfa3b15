#!/usr/bin/env bash
# hot_sections_test.sh PROGRAM: the functions of one exchange (.text.hot) and
# those of one boot chunk (.text.boot_path) each start a page and fit in it.
# A hot function that grows past that, or a link that loses the placement,
# puts the path back across two pages, which costs every exchange a page walk
# where each system call empties the TLB.
set -u
program=$1
failed=0
for section in .text.hot .text.boot_path; do
  # [Nr] Name Type Address Off Size ES Flg Lk Inf Al
  line=$(readelf -SW "$program" | sed 's/^ *\[ *[0-9]*\] *//' | awk -v name="$section" '$1 == name')
  if [ -z "$line" ]; then
    echo "FAIL: $program has no $section section"
    failed=1
    continue
  fi
  address=$(echo "$line" | awk '{print $3}')
  size=$(echo "$line" | awk '{print $5}')
  if [ $((0x$address % 4096)) -ne 0 ]; then
    echo "FAIL: $section starts at 0x$address, not on a page"
    failed=1
  fi
  if [ $((0x$size)) -gt 4096 ]; then
    echo "FAIL: $section holds $((0x$size)) bytes, more than a page"
    failed=1
  fi
  echo "$section: $((0x$size)) bytes at 0x$address"
done
exit $failed
