#!/usr/bin/python3
"""WebSocket test client: connects, sends the given messages, then reports every event it
receives as one JSON line: {"text": ...}, {"binary": size, "sha256": hex}, {"close": code},
{"error": text}. Ends after --expect messages (then closes normally) or when the server closes."""

import argparse
import asyncio
import hashlib
import json
import socket
import ssl
import sys
import time

import websockets


def report(**event):
    print(json.dumps(event), flush=True)


async def run(args):
    context = None
    if args.url.startswith("wss:"):
        context = ssl.create_default_context(cafile=args.cafile)
    sock = None
    if args.delay_ms:
        host, port = args.url.split("/")[2].rsplit(":", 1)
        sock = socket.create_connection((host, int(port)))
        time.sleep(args.delay_ms / 1000.0)
    options = {}
    if sock is not None:
        options["sock"] = sock
        if context is not None:
            options["server_hostname"] = args.url.split("/")[2].rsplit(":", 1)[0]
    try:
        async with websockets.connect(args.url, origin=args.origin, ssl=context,
                                      max_size=None, compression=None,
                                      open_timeout=args.timeout, close_timeout=args.timeout,
                                      **options) as ws:
            for text in args.send:
                await ws.send(text)
            if args.send_binary_size:
                payload = bytes((i * 7 + 3) & 0xFF for i in range(256)) * (
                    args.send_binary_size // 256) + b"\x01" * (args.send_binary_size % 256)
                report(sent_sha256=hashlib.sha256(payload).hexdigest())
                await ws.send(payload)
            received = 0
            while args.expect < 0 or received < args.expect:
                try:
                    message = await asyncio.wait_for(ws.recv(), args.timeout)
                except websockets.ConnectionClosed as closed:
                    report(close=closed.rcvd.code if closed.rcvd else None)
                    return
                received += 1
                if isinstance(message, str):
                    report(text=message)
                else:
                    report(binary=len(message), sha256=hashlib.sha256(message).hexdigest())
            await ws.close()
            report(close=ws.close_code)
    except Exception as error:  # the test reads what went wrong
        report(error=type(error).__name__ + ": " + str(error))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("url")
    parser.add_argument("--origin", default=None)
    parser.add_argument("--cafile", default=None)
    parser.add_argument("--send", action="append", default=[])
    parser.add_argument("--send-binary-size", type=int, default=0)
    parser.add_argument("--expect", type=int, default=-1)
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()
    asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())
