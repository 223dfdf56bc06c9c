#!/bin/sh
# Stands in for another build of the program: makes the batch with
# $PICSWAP_REAL, except the call numbered $FAIL_ON_CALL, which fails as a
# batch does (counted in the file $CALL_COUNTER).
calls=$(( $(cat "$CALL_COUNTER" 2>/dev/null || echo 0) + 1 ))
echo "$calls" > "$CALL_COUNTER"
if [ "$calls" -eq "$FAIL_ON_CALL" ]; then
  echo "Pic_Swap: made to fail on call $calls." >&2
  exit 1
fi
exec "$PICSWAP_REAL" "$@"
