# TCP listeners for a host of the test LAN: accepts every connection on the
# given ports and closes it at once. Ends by itself after LIFETIME seconds.
#
#   python3 lan_listen.py READY_FILE LIFETIME PORT...
#
# READY_FILE appears once every port listens.
import os
import selectors
import socket
import sys
import threading

ready, lifetime, ports = sys.argv[1], float(sys.argv[2]), [int(p) for p in sys.argv[3:]]
threading.Timer(lifetime, lambda: os._exit(0)).start()

selector = selectors.DefaultSelector()
for port in ports:
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("0.0.0.0", port))
    s.listen(128)
    s.setblocking(False)
    selector.register(s, selectors.EVENT_READ)

with open(ready + ".tmp", "w"):
    pass
os.rename(ready + ".tmp", ready)

while True:
    for key, _ in selector.select():
        try:
            conn, _ = key.fileobj.accept()
            conn.close()
        except (BlockingIOError, ConnectionError):
            pass
