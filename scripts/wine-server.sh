# Sourced: keeps one Wine server running while the caller works, so that each Windows
# program starts in a fraction of a second; quorvel_stop_wineserver stops it again if
# it was started here (the EXIT trap calls it unless the caller sets its own).
export WINEDEBUG=-all
quorvel_started_wineserver=
if ! pgrep -x wineserver >/dev/null 2>&1 && ! pgrep -x wineserver64 >/dev/null 2>&1; then
  setsid wineserver -p </dev/null >/dev/null 2>&1 &
  quorvel_started_wineserver=1
  sleep 1
fi
# The first Windows program of a server starts Wine's own background services, which
# inherit its standard streams: start them here, detached from everything, so that no
# test's output pipe is held open by them.
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
# Give those services a moment to settle: starts right after a new server have been
# seen to fail now and then.
sleep 3
wine cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
quorvel_stop_wineserver() {
  if [ -n "$quorvel_started_wineserver" ]; then wineserver -k >/dev/null 2>&1 || true; fi
}
trap quorvel_stop_wineserver EXIT
