#!/usr/bin/env bash
# A CUPS server of the tests' own, with a cups-pdf queue as its default, that leaves the
# machine as it found it: its configuration, spool, logs, socket and PDFs live in one folder,
# and cups-pdf's configuration is replaced only inside the server's private mount namespace.
# The system's cupsd, its printers, its default and /etc/cups/cups-pdf.conf are never touched.
#
#   private-cups.sh start DIR   prints CUPS_SERVER=DIR/cups.sock and the queue's name; PDFs go to DIR/pdf
#   private-cups.sh stop DIR    stops that server and removes DIR
#
# Needs root (the cups-pdf backend runs as root), unshare and the packages of install-deps.sh.
set -euo pipefail
QUEUE=CorvandelPDF
cmd=${1:-}
dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }
export PATH="$PATH:/usr/sbin"

if [ "$cmd" = stop ]; then
  if [ -f "$dir/cupsd.pid" ]; then
    pid=$(cat "$dir/cupsd.pid")
    # The pid is the unshare wrapper's, whose child is cupsd; ending the wrapper ends both.
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

[ "$(id -u)" -eq 0 ] || { echo "private-cups: needs root" >&2; exit 1; }
for tool in cupsd lpadmin lpstat unshare; do
  command -v "$tool" >/dev/null 2>&1 || { echo "private-cups: $tool is missing" >&2; exit 1; }
done
[ -x /usr/lib/cups/backend/cups-pdf ] || { echo "private-cups: the cups-pdf backend is missing" >&2; exit 1; }
# The backend reads this fixed path: a file of ours is bound over it inside the namespace.
[ -f /etc/cups/cups-pdf.conf ] || { echo "private-cups: /etc/cups/cups-pdf.conf is missing" >&2; exit 1; }
ppd=""
for candidate in /usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd /usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd; do
  [ -f "$candidate" ] && { ppd=$candidate; break; }
done
[ -n "$ppd" ] || { echo "private-cups: no cups-pdf PPD" >&2; exit 1; }

mkdir -p "$dir"/{spool,cache,state,log,tmp,pdf,ppd}
chmod 755 "$dir"
chmod 1777 "$dir/tmp" "$dir/pdf"
chgrp lp "$dir/spool" "$dir/cache" "$dir/state" 2>/dev/null || true
chmod 0775 "$dir/spool" "$dir/cache" "$dir/state"
sock="$dir/cups.sock"
cat > "$dir/cupsd.conf" <<CONF
Listen $sock
Browsing No
WebInterface No
LogLevel warn
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
TempDir $dir/tmp
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
ServerBin /usr/lib/cups
DataDir /usr/share/cups
DocumentRoot /usr/share/cups/doc-root
SystemGroup root
Sandboxing Relaxed
CONF
cat > "$dir/cups-pdf.conf" <<CONF
Out $dir/pdf
AnonDirName $dir/pdf
Spool $dir/tmp
Log $dir/log
UserUMask 0000
CONF

# cupsd in the foreground inside its own mount namespace, so the bind mount dies with it.
setsid unshare --mount --propagation private sh -c \
  "mount --bind '$dir/cups-pdf.conf' /etc/cups/cups-pdf.conf && exec cupsd -f -c '$dir/cupsd.conf' -s '$dir/cups-files.conf'" \
  > "$dir/log/cupsd.out" 2>&1 &
echo $! > "$dir/cupsd.pid"
export CUPS_SERVER="$sock"
for _ in $(seq 1 100); do
  [ -S "$sock" ] && lpstat -r 2>/dev/null | grep -q "is running" && break
  sleep 0.1
done
if ! lpstat -r 2>/dev/null | grep -q "is running"; then
  echo "private-cups: cupsd did not come up:" >&2
  cat "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null | tail -n 20 >&2
  "$0" stop "$dir"
  exit 1
fi
lpadmin -p "$QUEUE" -v cups-pdf:/ -P "$ppd" -E
lpadmin -d "$QUEUE"
echo "CUPS_SERVER=$sock"
echo "QUEUE=$QUEUE"
