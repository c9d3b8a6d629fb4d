"""A Wayland compositor that offers no layer shell, as GNOME's: it lists a few globals and answers
wl_display.sync, which is all a client needs to see what is offered. Listens on
$XDG_RUNTIME_DIR/NAME, prints "ready" once it does, and serves until stdin closes."""

import os
import selectors
import socket
import struct
import sys

GLOBALS = [('wl_compositor', 4), ('wl_shm', 1), ('wl_seat', 5), ('wl_output', 3), ('xdg_wm_base', 2)]


def string_arg(text: str) -> bytes:
    data = text.encode() + b'\0'
    return struct.pack('<I', len(data)) + data + b'\0' * (-len(data) % 4)


def message(obj: int, opcode: int, payload: bytes) -> bytes:
    return struct.pack('<II', obj, (8 + len(payload)) << 16 | opcode) + payload


def answer(obj: int, opcode: int, args: bytes) -> bytes:
    """What the compositor sends back for one request to wl_display; nothing for the rest."""
    if obj != 1:
        return b''
    new_id = struct.unpack_from('<I', args)[0]
    if opcode == 0:  # sync: done, then the callback's id is free again
        return message(new_id, 0, struct.pack('<I', 1)) + message(1, 1, struct.pack('<I', new_id))
    if opcode == 1:  # get_registry
        return b''.join(message(new_id, 0, struct.pack('<I', number) + string_arg(name) + struct.pack('<I', version))
                        for number, (name, version) in enumerate(GLOBALS, start=1))
    return b''


def main() -> int:
    path = os.path.join(os.environ['XDG_RUNTIME_DIR'], sys.argv[1])
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen()
    chooser = selectors.DefaultSelector()
    chooser.register(server, selectors.EVENT_READ)
    chooser.register(sys.stdin, selectors.EVENT_READ)
    pending: dict[socket.socket, bytes] = {}
    print('ready', flush=True)
    try:
        while True:
            for key, _events in chooser.select():
                if key.fileobj is sys.stdin:
                    if not sys.stdin.buffer.read1(4096):
                        return 0
                elif key.fileobj is server:
                    client, _ = server.accept()
                    pending[client] = b''
                    chooser.register(client, selectors.EVENT_READ)
                else:
                    client = key.fileobj
                    data = client.recv(4096)
                    if not data:
                        chooser.unregister(client)
                        client.close()
                        del pending[client]
                        continue
                    buffer = pending[client] + data
                    while len(buffer) >= 8:
                        obj, word = struct.unpack_from('<II', buffer)
                        size = word >> 16
                        if len(buffer) < size:
                            break
                        client.sendall(answer(obj, word & 0xffff, buffer[8:size]))
                        buffer = buffer[size:]
                    pending[client] = buffer
    finally:
        os.unlink(path)


if __name__ == '__main__':
    sys.exit(main())
