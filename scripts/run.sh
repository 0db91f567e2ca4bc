#!/usr/bin/env bash
# Sets up, builds the program (not the tests) and starts it under Wine on
# $DISPLAY; without a display it starts a virtual one and says so.
# VELMO_SCREEN (WIDTHxHEIGHT, default 1280x1024): the size of that virtual
# screen, and of the Wine desktop drawn on it. VELMO_LOG_PIXELS (a number,
# e.g. 144): the screen resolution in dpi the program sees, written into
# the prefix before the program starts (it stays until set again; a new
# prefix has 96).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" --target Velmo
source "$top/scripts/wine-env.sh"
exe="$VELMO_BUILD_DIR/app/Velmo.exe"
# The resolution asked for (VELMO_LOG_PIXELS), set through the registry of
# the running prefix: Wine reads it when a program starts.
velmo_run_log_pixels() {
  [ -n "${VELMO_LOG_PIXELS:-}" ] || return 0
  case "$VELMO_LOG_PIXELS" in *[!0-9]*) echo "VELMO_LOG_PIXELS must be a number: '$VELMO_LOG_PIXELS'" >&2; exit 1;; esac
  velmo_wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$VELMO_LOG_PIXELS" /f >/dev/null 2>&1
}
if [ -z "${DISPLAY:-}" ]; then
  velmo_start_xvfb
  echo "No display: running on the virtual display $DISPLAY (screenshot: DISPLAY=$DISPLAY import -window root shot.png)"
  trap '[ -n "${VELMO_XVFB_PID:-}" ] && kill "$VELMO_XVFB_PID" 2>/dev/null || true' EXIT
  velmo_wine_prefix
  velmo_run_log_pixels
  # A bare virtual display has no window manager: let Wine draw the desktop
  # and the window frames itself, as large as the screen.
  velmo_wine explorer /desktop=Velmo,"${VELMO_SCREEN:-1280x1024}" "$exe" "$@"
else
  velmo_wine_prefix
  velmo_run_log_pixels
  velmo_wine "$exe" "$@"
fi
