# Sourced: keeps one Wine server running while the caller works, so that each Windows
# program starts in a fraction of a second; quorvel_stop_wineserver stops it again if
# it was started here (the EXIT trap calls it unless the caller sets its own).
export WINEDEBUG=-all
quorvel_started_wineserver=
if ! pgrep -x wineserver >/dev/null 2>&1; then
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
  quorvel_started_wineserver=1
  sleep 1
fi
quorvel_stop_wineserver() {
  if [ -n "$quorvel_started_wineserver" ]; then wineserver -k >/dev/null 2>&1 || true; fi
}
trap quorvel_stop_wineserver EXIT
