# A device of the test LAN that names itself over mDNS, built on Debian's
# python3-zeroconf: it claims HOST_NAME.local for ADDRESS and announces
# services under it, and answers queries for them (multicast, and unicast
# to a querier on another port than 5353) on ADDRESS's interface alone.
#
#   python3 zeroconf_peer.py READY_FILE ADDRESS HOST_NAME [TYPE[:PORT]...] [model=MODEL]
#
# Each TYPE ("_ipp._tcp") gets an instance named HOST_NAME on HOST_NAME.local
# at PORT (9 when left out: only the names matter here), with an empty TXT.
# model=MODEL adds the instance HOST_NAME._device-info._tcp.local. with TXT
# "model=MODEL", as Apple devices describe their hardware. zeroconf answers
# the address of HOST_NAME.local only as the server of an instance, so at
# least one TYPE or the model is needed.
#
# READY_FILE appears once every name is claimed (probed) and announced. On
# SIGTERM the instances are withdrawn (goodbye announcements) before the
# end, as a device that is switched off properly does.
import os
import signal
import socket
import sys

from zeroconf import IPVersion, ServiceInfo, Zeroconf

DEFAULT_PORT = 9
DEVICE_INFO = "_device-info._tcp"


def usage():
    sys.exit("usage: zeroconf_peer.py READY_FILE ADDRESS HOST_NAME [TYPE[:PORT]...] [model=MODEL]")


def instances(address, host, args):
    server = host + ".local."
    packed = [socket.inet_aton(address)]
    found = []
    for arg in args:
        if arg.startswith("model="):
            found.append(ServiceInfo(DEVICE_INFO + ".local.", "%s.%s.local." % (host, DEVICE_INFO),
                                     addresses=packed, port=0, properties={"model": arg[len("model="):]},
                                     server=server))
            continue
        kind, _, port = arg.partition(":")
        if not kind.startswith("_") or not (port or str(DEFAULT_PORT)).isdigit():
            usage()
        found.append(ServiceInfo(kind + ".local.", "%s.%s.local." % (host, kind), addresses=packed,
                                 port=int(port or DEFAULT_PORT), properties={}, server=server))
    return found


def main():
    if len(sys.argv) < 5:
        usage()
    ready, address, host = sys.argv[1:4]
    services = instances(address, host, sys.argv[4:])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
    try:
        for info in services:
            zc.register_service(info)
        with open(ready + ".tmp", "w"):
            pass
        os.rename(ready + ".tmp", ready)
        signal.pause()
    finally:
        zc.unregister_all_services()
        zc.close()


main()
