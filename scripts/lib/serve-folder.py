"""Serves a folder on 127.0.0.1 for serve-page: http.server's listener,
whose refusal of a port would otherwise be a traceback.

usage: serve-folder.py FOLDER PORT"""
import functools
import http.server
import os
import sys

folder, port = sys.argv[1], int(sys.argv[2])
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
try:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
except OSError as error:
    sys.exit(f"serve-page: cannot listen on 127.0.0.1:{port} ({error.strerror}); choose another port with --port N")
index = os.path.join(os.path.abspath(folder), "index.html")
print(f"serve-page: open http://127.0.0.1:{server.server_port}/ (or {index})", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
