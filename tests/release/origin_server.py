"""A stand-in origin on 127.0.0.1 for the release check's git ls-remote, as a real server would
answer it: on a free loopback port, written to PORT_FILE once it listens; it serves until it is
killed or its parent (the test) has ended.

usage: origin_server.py password|silent PORT_FILE
       origin_server.py slow PORT_FILE REPOSITORY

  password: every request gets 401 with WWW-Authenticate: Basic, as from a server that wants a
            user name and password
  silent:   connections are taken and never answered, as by a server that hangs
  slow:     REPOSITORY (a bare one) served by git's own smart HTTP server, git http-backend, as
            origin, with the answer to the first request held back 5 s, as from a slow link
"""
import os
import socket
import subprocess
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


class SlowGit(BaseHTTPRequestHandler):
    """git http-backend run as a web server runs a CGI program, its headers and body passed on."""

    repository = ""
    held = threading.Lock()
    answered = False

    def do_GET(self):
        self.backend()

    def do_POST(self):
        self.backend()

    def backend(self):
        with SlowGit.held:
            if not SlowGit.answered:
                time.sleep(5)
                SlowGit.answered = True
        path, _, query = self.path.partition("?")
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        env = dict(os.environ, GIT_PROJECT_ROOT=os.path.dirname(self.repository),
                   GIT_HTTP_EXPORT_ALL="1", REQUEST_METHOD=self.command, QUERY_STRING=query,
                   PATH_INFO="/" + os.path.basename(self.repository) + path[len("/flightmode.git"):],
                   CONTENT_TYPE=self.headers.get("Content-Type", ""), CONTENT_LENGTH=str(len(body)),
                   REMOTE_ADDR=self.client_address[0], GIT_PROTOCOL=self.headers.get("Git-Protocol", ""),
                   HTTP_CONTENT_ENCODING=self.headers.get("Content-Encoding", ""))
        out = subprocess.run(["git", "http-backend"], input=body, env=env, capture_output=True).stdout
        head, _, payload = out.partition(b"\r\n\r\n")
        status = 200
        headers = []
        for line in head.decode("latin-1").split("\r\n"):
            name, _, value = line.partition(":")
            if name.lower() == "status":
                status = int(value.split()[0])
            elif name:
                headers.append((name, value.strip()))
        try:
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped waiting (a time limit shorter than the hold)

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
    elif mode == "slow":
        SlowGit.repository = os.path.abspath(sys.argv[3])
        server = ThreadingHTTPServer(("127.0.0.1", 0), SlowGit)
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
