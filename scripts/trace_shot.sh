#!/usr/bin/env bash
# Makes docs/trace.png: a trace of docs/trace-demo.txt opened in speedscope
# (installed from npm into build/speedscope, served from 127.0.0.1) and
# photographed by headless Chromium, on counter1's track.
set -eu
cd "$(dirname "$0")/.."
out=build/speedscope
mkdir -p "$out"
[ -d "$out/node_modules/speedscope" ] || npm install --prefix "$out" --no-audit --no-fund speedscope@1.25 >&2
web=$out/web
rm -rf "$web" && cp -r "$out/node_modules/speedscope/dist/release" "$web"
scripts/start.sh --headless --script docs/trace-demo.txt --trace "$web/trace.json"
# speedscope shows one track at a time, in the order of (pid, tid): the
# dispatcher, then each process followed by its window. counter1, started
# last, is the tenth; each "n" key moves on by one.
cat >"$web/shot.html" <<'HTML'
<!doctype html>
<html><body style="margin:0">
<iframe id="f" style="border:0;width:1400px;height:260px"></iframe>
<script>
const q = new URLSearchParams(location.search), f = document.getElementById('f');
f.src = 'index.html#profileURL=' + encodeURIComponent(location.origin + '/trace.json');
let left = Number(q.get('next'));
function press() {
  if (left-- <= 0) return;
  f.contentWindow.dispatchEvent(new f.contentWindow.KeyboardEvent('keypress', {key: 'n'}));
  setTimeout(press, 300);
}
f.onload = () => setTimeout(press, 2000);
</script></body></html>
HTML
python3 -m http.server 0 --bind 127.0.0.1 --directory "$web" >"$out/http.log" 2>&1 &
server=$!
trap 'kill $server' EXIT
port=
for _ in $(seq 50); do
  port=$(sed -n 's/.* port \([0-9]*\).*/\1/p' "$out/http.log" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
chromium --headless=new --no-sandbox --disable-gpu --window-size=1400,260 \
  --virtual-time-budget=15000 --screenshot="$PWD/docs/trace.png" \
  "http://127.0.0.1:$port/shot.html?next=9" 2>/dev/null
echo "docs/trace.png written" >&2
