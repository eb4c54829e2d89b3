#!/bin/sh
# Stands in for the profile maker in tests. It records its arguments and process id in
# $FAKE_COLPROF_LOG (when set) and then, by $FAKE_COLPROF_MODE:
#   ok (default)  writes a small file to the path of its -O argument and exits 0
#   fail          exits 1 without writing
#   sleep         turns into "sleep 60" under the same process id
out=""
for a in "$@"; do
    case "$a" in -O*) out="${a#-O}" ;; esac
done
if [ -n "$FAKE_COLPROF_LOG" ]; then
    printf '%s\n' "$@" > "$FAKE_COLPROF_LOG"
    echo $$ > "$FAKE_COLPROF_LOG.pid"
fi
case "${FAKE_COLPROF_MODE:-ok}" in
    fail) exit 1 ;;
    sleep) exec sleep 60 ;;
esac
printf 'fake scanner profile\n' > "$out" || exit 2
exit 0
