"""A stand-in origin on 127.0.0.1 for the release check's git ls-remote, as a real server would
answer it: on a free loopback port, written to PORT_FILE once it listens; it serves until it is
killed or its parent (the test) has ended.

usage: origin_server.py password|silent PORT_FILE

  password: every request gets 401 with WWW-Authenticate: Basic, as from a server that wants a
            user name and password
  silent:   connections are taken and never answered, as by a server that hangs
"""
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class AsksForPassword(BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"Authentication required\n"
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="flightmode"')
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


def main():
    mode, port_file = sys.argv[1:3]
    parent = os.getppid()
    if mode == "password":
        server = ThreadingHTTPServer(("127.0.0.1", 0), AsksForPassword)
        server.daemon_threads = True
        port = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    elif mode == "silent":
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        port = listener.getsockname()[1]
        held = []

        def take():
            while True:
                held.append(listener.accept()[0])

        threading.Thread(target=take, daemon=True).start()
    else:
        sys.exit(f"origin_server.py: no mode {mode}")
    with open(port_file + ".part", "w") as f:
        f.write(f"{port}\n")
    os.rename(port_file + ".part", port_file)
    # A test killed outright (SIGKILL) cannot kill its server: it ends with its parent.
    while os.getppid() == parent:
        time.sleep(0.5)


main()
