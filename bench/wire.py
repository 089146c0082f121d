"""The tool's wire trace, read back and checked against the download's bytes.

A trace line is "  12.345678 > 09 00 02 45 53 1D 00 ...  |..ES...|": seconds
since the tool started, ">" written to the reader or "<" read from it, then
up to 16 bytes in hex. A write or read of more than 16 bytes spans several
lines with one stamp; consecutive lines with the same stamp and direction
are taken as one chunk.

check() walks the expected frames of one download over the written bytes and
the expected answers over the read bytes, and gives each frame the stamps of
its first and last write and of the read that answered it. Every byte must
be where the sequence puts it: any extra, missing or different byte is an
error, and the blocks' payload must be the image.
"""
import re
from dataclasses import dataclass, field

BLOCK = 256
LINE_RE = re.compile(r"^\s*(\d+\.\d+) ([<>]) ((?:[0-9A-F]{2} )*[0-9A-F]{2})")

# (name, leading bytes, bytes written, answer) before the program request ...
PRELUDE = (
    ("probe", b"m", 1, b"^"),
    ("boot loader", b"\x09\x00\x02BL", 7, b":"),
    ("probe", b"m", 1, b"^"),
    ("erase", b"\x09\x00\x02ES", 7, b"^"),
    ("blank check", b"\x09\x00\x02BC", 7, b"^"),
)
PROGRAM = ("program", b"\x09\x00\x05PRG", 10, b"^")
# ... and after the last block; "L" and the application-mode request go unanswered.
EPILOGUE = (
    ("leave", b"L", 1, b""),
    ("probe", b"m", 1, b"^"),
    ("app mode", b"\x09\x00\x02RS", 6, b""),
)


@dataclass
class Chunk:
    stamp: float
    out: bool
    data: bytes


@dataclass
class Frame:
    name: str
    written: int          # bytes written
    answer: bytes
    first_write: float = 0.0
    last_write: float = 0.0
    writes: int = 0       # write chunks it took
    answered: float | None = None


@dataclass
class Wire:
    frames: list = field(default_factory=list)
    out_bytes: int = 0
    in_bytes: int = 0
    errors: list = field(default_factory=list)
    chunks: list = field(default_factory=list)   # the trace as read, Chunk by Chunk

    def blocks(self):
        return [f for f in self.frames if f.name.startswith("block")]

    def frame(self, name, nth=0):
        return [f for f in self.frames if f.name == name][nth]


def expected_frames(size):
    """The frames of one download of a size-byte image, in order."""
    frames = [Frame(n, w, a) for n, _, w, a in PRELUDE]
    frames.append(Frame(PROGRAM[0], PROGRAM[2], PROGRAM[3]))
    for k in range(0, size, BLOCK):
        n = min(BLOCK, size - k)
        frames.append(Frame(f"block {k // BLOCK}", 2 + n + 1, b"^"))
    frames += [Frame(n, w, a) for n, _, w, a in EPILOGUE]
    return frames


def read_chunks(path):
    chunks = []
    with open(path, encoding="ascii", errors="replace") as f:
        for line in f:
            m = LINE_RE.match(line)
            if not m:
                continue
            stamp, out = float(m.group(1)), m.group(2) == ">"
            data = bytes.fromhex(m.group(3))
            if chunks and chunks[-1].stamp == stamp and chunks[-1].out == out:
                chunks[-1].data += data
            else:
                chunks.append(Chunk(stamp, out, data))
    return chunks


def check(path, image, station=False):
    """Reads the trace at path and checks it against one download of image.
    station: the trace of a station's port, where the unit was probed and
    answered before its download and after it: those probes are left out."""
    wire = Wire(frames=expected_frames(len(image)))
    chunks = wire.chunks = read_chunks(path)
    # Every byte in either direction, with the index of the chunk it came in.
    out, out_at, inn, in_at = bytearray(), [], bytearray(), []
    for i, c in enumerate(chunks):
        (out if c.out else inn).extend(c.data)
        (out_at if c.out else in_at).extend([i] * len(c.data))
    if station:
        # The unit's probes before the download's own first one, each answered.
        before = len(out) - len(out.lstrip(b"m")) - 1
        if before > 0 and inn[:before] == b"^" * before:
            del out[:before], out_at[:before], inn[:before], in_at[:before]
    wire.out_bytes, wire.in_bytes = len(out), len(inn)

    heads = {n: h for n, h, _, _ in PRELUDE + (PROGRAM,) + EPILOGUE}
    payload = bytearray()
    p = q = 0                  # next written byte, next read byte
    answer_chunk = -1          # the chunk of the latest answer read
    for f in wire.frames:
        if p + f.written > len(out):
            wire.errors.append(f"{f.name}: trace ends after {len(out)} bytes written")
            return wire
        body = bytes(out[p:p + f.written])
        if f.name.startswith("block"):
            n = f.written - 3
            if body[0] != 0x06 or body[1] != (n & 0xFF):
                wire.errors.append(f"{f.name}: starts {body[:2].hex(' ')}, not a block of {n}")
                return wire
            payload += body[2:2 + n]
        elif not body.startswith(heads[f.name]):
            wire.errors.append(f"{f.name}: written {body.hex(' ')}")
            return wire
        first, last = out_at[p], out_at[p + f.written - 1]
        if first <= answer_chunk:
            wire.errors.append(f"{f.name}: written before the previous answer was read")
        f.first_write, f.last_write = chunks[first].stamp, chunks[last].stamp
        f.writes = len(set(out_at[p:p + f.written]))
        p += f.written
        if f.answer:
            got = bytes(inn[q:q + len(f.answer)])
            if got != f.answer:
                wire.errors.append(f"{f.name}: answered {got!r}, expected {f.answer!r}")
                return wire
            at = in_at[q + len(f.answer) - 1]
            if at < last:
                wire.errors.append(f"{f.name}: answer read before the request was written")
            f.answered = chunks[at].stamp
            q += len(f.answer)
            answer_chunk = at
    if station and out[p:] == b"m" * (len(out) - p) and inn[q:] == b"^" * (len(inn) - q):
        p, q = len(out), len(inn)  # the unit probed after its download, still there
    if p != len(out):
        wire.errors.append(f"{len(out) - p} bytes written after the application-mode request")
    if q != len(inn):
        wire.errors.append(f"{len(inn) - q} bytes read beyond the expected answers")
    if bytes(payload) != image:
        wire.errors.append("the blocks' payload differs from the image")
    return wire
