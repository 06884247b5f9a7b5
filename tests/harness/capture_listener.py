#!/usr/bin/python3
"""Accepts raw print data on 127.0.0.1 ports and stores each connection as one file.

Usage: capture_listener.py <dir> <name>=<port> [<name>=<port> ...]
Every connection on the port of <name> becomes <dir>/<name>/<n>.bin (n = 1, 2, ...); the data is
written to <n>.part first and renamed when the sender has closed, so a .bin file is complete.
"""
import os
import socket
import sys
import threading


def serve(folder, listener):
    counter = 0
    lock = threading.Lock()

    def receive(conn):
        nonlocal counter
        with lock:
            counter += 1
            number = counter
        part = os.path.join(folder, "%d.part" % number)
        with conn, open(part, "wb") as out:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                out.write(chunk)
        os.rename(part, os.path.join(folder, "%d.bin" % number))

    while True:
        conn, _ = listener.accept()
        threading.Thread(target=receive, args=(conn,), daemon=True).start()


def main():
    root = sys.argv[1]
    threads = []
    for queue in sys.argv[2:]:
        name, port = queue.split("=")
        folder = os.path.join(root, name)
        os.makedirs(folder, exist_ok=True)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", int(port)))
        listener.listen(16)
        thread = threading.Thread(target=serve, args=(folder, listener), daemon=True)
        thread.start()
        threads.append(thread)
    # Ready: the caller waits for this line.
    print("listening", flush=True)
    for thread in threads:
        thread.join()


if __name__ == "__main__":
    main()
