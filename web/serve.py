#!/usr/bin/python3
"""Serves the built page on 127.0.0.1, with WebAssembly's MIME type."""
import argparse
import functools
import http.server
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {
        **http.server.SimpleHTTPRequestHandler.extensions_map,
        ".wasm": "application/wasm",
        ".js": "text/javascript",
        ".html": "text/html; charset=utf-8",
        ".css": "text/css",
    }

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)


def start(folder, port=0, verbose=False):
    """A server of folder on a thread of its own; port 0 takes a free one."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), functools.partial(Handler, directory=folder))
    server.verbose = verbose
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=8765)
    parser.add_argument("folder")
    args = parser.parse_args()
    if not 0 < args.port < 65536:
        parser.error("--port wants a number from 1 to 65535")
    try:
        server = start(args.folder, args.port, verbose=True)
    except OSError as e:
        sys.exit(f"cannot serve on 127.0.0.1:{args.port}: {e.strerror}")
    print(f"Trimosaic: http://127.0.0.1:{server.server_address[1]}/  (Ctrl+C stops)", flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        server.shutdown()


if __name__ == "__main__":
    main()
