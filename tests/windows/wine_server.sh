#!/bin/sh
# Starts one wine server for the whole test run, and stops it after.
#   wine_server.sh start|stop WINE64     (WINEPREFIX set by the caller)
# Several test programs starting wine at once on a fresh machine race to make
# the server's folder under /tmp, and one of them can lose with "chdir to
# /tmp/wine-.../server-...: No such file or directory". A server made first,
# kept up until the run ends, leaves them nothing to race for.
set -eu
action=$1
wine=$2
server=$(dirname "$wine")/wineserver
case "$action" in
  start)
    "$server" -k 2>/dev/null || true
    "$server" -w
    mkdir -p "$WINEPREFIX"
    # What outlives this script must not hold the test runner's output open,
    # or the runner waits for it.
    log="$WINEPREFIX/wine-server-start.log"
    if ! { "$server" -p && "$wine" wineboot --init; } </dev/null >"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    ;;
  stop)
    "$server" -k 2>/dev/null || true
    "$server" -w
    ;;
  *)
    echo "usage: $0 start|stop WINE64" >&2
    exit 2
    ;;
esac
