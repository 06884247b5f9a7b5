#!/usr/bin/python3
"""A page's WebSocket client for process tests.

ws_page.py URL ORIGIN ping  -- prints the first frame, sends a ping, prints both replies
ws_page.py URL ORIGIN hold  -- prints the first frame, then waits until the agent closes
Each received frame is printed on a line of its own; "closed <code>" when the agent closed.
TLS certificates are not checked: the tests are about the agent, not about trust.
"""
import asyncio
import ssl
import sys

import websockets


async def main(url, origin, mode):
    context = None
    if url.startswith("wss:"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    async with websockets.connect(url, ssl=context, origin=origin, open_timeout=60) as ws:
        try:
            print(await asyncio.wait_for(ws.recv(), 60), flush=True)
            if mode == "ping":
                await ws.send('{"id": 17, "type": "ping", "data": "{}"}')
                print(await asyncio.wait_for(ws.recv(), 60), flush=True)
                print(await asyncio.wait_for(ws.recv(), 60), flush=True)
            else:
                await asyncio.wait_for(ws.recv(), 600)
        except websockets.ConnectionClosed as closed:
            print("closed", closed.code, flush=True)


asyncio.run(main(sys.argv[1], sys.argv[2], sys.argv[3]))
