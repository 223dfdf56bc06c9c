#!/usr/bin/env bash
# Usage: huge_picture_batch_test.sh <Pic_Swap> <samples folder>
# A batch with --output whose second picture is the sample's first 2000 bytes
# followed by 3 GiB of zeros (a sparse file: no disk used). It ends with its
# figures and a record that gives the file's whole size, and peaks at no more
# than 10 MiB resident over the same batch of the plain samples. Prints both
# batches' peak resident memory and seconds.
set -euo pipefail
exe=$1 samples=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/plain" "$work/huge"
for n in 1 2 3; do ln -s "$samples/1920_1280_$n.jpg" "$work/plain/"; done
ln -s "$samples/1920_1280_1.jpg" "$samples/1920_1280_3.jpg" "$work/huge/"
huge_bytes=$((2000 + 3 * 1024 ** 3))
head -c 2000 "$samples/1920_1280_2.jpg" >"$work/huge/1920_1280_2.jpg"
truncate -s "$huge_bytes" "$work/huge/1920_1280_2.jpg"

# Prints "<peak resident KiB> <seconds>" of a batch of the pictures in folder $1.
batch() {
  if ! /usr/bin/time -f "%M %e" -o "$work/$1.time" \
    "$exe" --runs 1 --count 1 --images "$work/$1" --output "$work/$1.json" >/dev/null; then
    echo "the batch of the $1 pictures failed" >&2
    return 1
  fi
  cat "$work/$1.time"
}
plain=$(batch plain)
huge=$(batch huge)
read -r plain_kib plain_seconds <<<"$plain"
read -r huge_kib huge_seconds <<<"$huge"
echo "plain samples:                     peak RSS ${plain_kib} KiB, ${plain_seconds} s"
echo "second one + 3 GiB of zeros:       peak RSS ${huge_kib} KiB, ${huge_seconds} s"
if ! grep -Eq "\"bytes\": ?$huge_bytes\b" "$work/huge.json"; then
  echo "the record does not give the file's size ($huge_bytes bytes)" >&2
  exit 1
fi
if ((huge_kib > plain_kib + 10240)); then
  echo "peak RSS more than 10 MiB over the plain batch's" >&2
  exit 1
fi
