#!/usr/bin/env python3
"""Seeds for the remote probe's frame decoders from a real session.

Sits between the network adapter and a probe server as a TCP relay, records
what each side sent, and writes the recording cut at frame boundaries into
fuzz/corpus/remote_request (client to server) and
fuzz/corpus/remote_server_frame (server to client), a few frames per file.

    qlx_probe_server --adapter qlx770 --listen 127.0.0.1:7701 &
    python3 fuzz/remote_corpus.py 127.0.0.1:7700 127.0.0.1:7701 &
    QLXNET_SERVER=127.0.0.1:7700 qlx_console demo --emu qlxnet:0 --main qlxnet.out
"""
import os
import socket
import struct
import sys
import threading

FRAMES_PER_SEED = 4


def relay(source, sink, record):
    while True:
        data = source.recv(65536)
        if not data:
            break
        record.extend(data)
        sink.sendall(data)
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


def frames(stream):
    at = 0
    while len(stream) - at >= 8:
        length = struct.unpack_from("<I", stream, at + 4)[0]
        if len(stream) - at - 8 < length:
            break
        yield bytes(stream[at:at + 8 + length])
        at += 8 + length


def write_seeds(stream, directory, prefix):
    os.makedirs(directory, exist_ok=True)
    all_frames = list(frames(stream))
    for n in range(0, len(all_frames), FRAMES_PER_SEED):
        path = os.path.join(directory, "%s_%03d" % (prefix, n // FRAMES_PER_SEED))
        with open(path, "wb") as f:
            f.write(b"".join(all_frames[n:n + FRAMES_PER_SEED]))


def main():
    listen_host, listen_port = sys.argv[1].rsplit(":", 1)
    server_host, server_port = sys.argv[2].rsplit(":", 1)
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    sessions = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    listener = socket.create_server((listen_host, int(listen_port)))
    for session in range(sessions):
        client, _ = listener.accept()
        server = socket.create_connection((server_host, int(server_port)))
        up, down = bytearray(), bytearray()
        threads = [threading.Thread(target=relay, args=(client, server, up)),
                   threading.Thread(target=relay, args=(server, client, down))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        write_seeds(up, os.path.join(root, "remote_request"), "session%d" % session)
        write_seeds(down, os.path.join(root, "remote_server_frame"), "session%d" % session)


if __name__ == "__main__":
    main()
