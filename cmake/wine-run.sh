#!/bin/sh
# Runs one cross-built program under Wine for CTest.
#   wine-run.sh DEFAULT_PREFIX program args...
# The build's own prefix is used unless WINEPREFIX is set. The first start
# creates the prefix; parallel tests would race to create it, so that is done
# once under a lock.
default_prefix=$1
shift
: "${WINEPREFIX:=$default_prefix}"
: "${WINEDEBUG:=-all}"
export WINEPREFIX WINEDEBUG
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || wineboot -i >/dev/null 2>&1
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
