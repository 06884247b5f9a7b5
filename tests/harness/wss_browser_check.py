#!/usr/bin/python3
"""Does headless Chromium, run as a given user, accept a wss:// server with this certificate?

Serves a page over plain HTTP on 127.0.0.1 whose script opens wss://localhost:<port>/ to a TLS
WebSocket server using --cert/--key, exchanges one message and reports the outcome back to the
HTTP server. Chromium runs as --user with HOME=--home (so it reads that user's NSS database) and
no certificate flags. Prints and exits with: ok (0), fail (1), timeout (2), ended (2: Chromium
ended before the page reported); without an outcome, Chromium's own output goes to standard error.
Chromium is started in its own process group, which is killed at the end.
"""
import argparse
import asyncio
import http.server
import os
import pwd
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time

import websockets

PAGE = """<!doctype html><html><body><script>
const report = (what) => fetch('/result?' + what).catch(() => {});
try {
  const ws = new WebSocket('wss://localhost:%d/');
  ws.onopen = () => ws.send('ping');
  ws.onmessage = (event) => report(event.data === 'pong' ? 'ok' : 'fail');
  ws.onerror = () => report('fail');
} catch (e) { report('fail'); }
</script></body></html>"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--profile", required=True, help="new Chromium user data folder")
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()

    outcome = {"result": None}
    done = threading.Event()

    async def echo(websocket, path=None):
        try:
            async for message in websocket:
                await websocket.send("pong" if message == "ping" else "?")
        except websockets.exceptions.ConnectionClosed:
            pass  # the browser is killed at the end

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    ws_server = loop.run_until_complete(websockets.serve(echo, "127.0.0.1", 0, ssl=context))
    ws_port = ws_server.sockets[0].getsockname()[1]
    threading.Thread(target=loop.run_forever, daemon=True).start()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path.startswith("/result?"):
                if outcome["result"] is None:
                    outcome["result"] = self.path.split("?", 1)[1]
                done.set()
                body = b"thanks"
            else:
                body = (PAGE % ws_port).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    http_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    http_port = http_server.server_address[1]
    threading.Thread(target=http_server.serve_forever, daemon=True).start()

    user = pwd.getpwnam(args.user)
    # Chromium's own temporary files go with the profile: it is killed, so it cannot clean up.
    env = {"HOME": args.home, "USER": args.user, "LOGNAME": args.user,
           "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8",
           "TMPDIR": os.path.join(args.profile, "tmp")}
    command = ["/usr/bin/setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
               "--init-groups", "--", "/usr/bin/chromium", "--headless", "--no-sandbox",
               "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--disable-dev-shm-usage", "--user-data-dir=" + args.profile,
               "http://127.0.0.1:%d/" % http_port]
    subprocess.run(["/usr/bin/setpriv", "--reuid=%d" % user.pw_uid, "--regid=%d" % user.pw_gid,
                    "--init-groups", "--", "/bin/mkdir", "-p", env["TMPDIR"]], check=True)
    browser_output = tempfile.TemporaryFile()
    browser = subprocess.Popen(command, env=env, cwd=args.home, stdin=subprocess.DEVNULL,
                               stdout=browser_output, stderr=subprocess.STDOUT,
                               start_new_session=True)
    ended = False
    try:
        # The page's report, or Chromium's end: either ends the wait.
        deadline = time.monotonic() + args.timeout
        while not done.wait(1) and time.monotonic() < deadline:
            if browser.poll() is not None:
                ended = not done.is_set()
                break
    finally:
        try:
            os.killpg(browser.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        browser.wait()
        http_server.shutdown()
    result = outcome["result"] or ("ended" if ended else "timeout")
    if result not in ("ok", "fail"):
        browser_output.seek(0)
        sys.stderr.write("Chromium said:\n" + browser_output.read().decode(errors="replace"))
    print(result)
    sys.exit({"ok": 0, "fail": 1}.get(result, 2))


if __name__ == "__main__":
    main()
