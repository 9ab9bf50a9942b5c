"""Weight files: little-endian records back to back, no header.

Record: int32 name length n, n name bytes, uint32 type code, payload. Payloads by code:
0 float32; 1 int32; 2 int32 length + bytes; 3 int32 count + float32s; 4 int32 rows, int32 cols,
rows*cols float32 row-major; 5 int32 count + type-3 payloads; 6 int32 count + type-4 payloads.
A repeated name keeps its first value.
"""

import struct

import numpy as np

FLOAT, INT, STRING, VECTOR, MATRIX, VECTORS, MATRICES = range(7)


class WeightFileError(ValueError):
    pass


class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise WeightFileError("record runs past the end of the file at byte %d" % self.pos)
        chunk = self.data[self.pos:self.pos + n]
        self.pos += n
        return chunk

    def i32(self):
        return struct.unpack("<i", self.take(4))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def floats(self, n):
        if n < 0:
            raise WeightFileError("negative count at byte %d" % self.pos)
        return np.frombuffer(self.take(4 * n), dtype="<f4").astype(np.float32)

    def matrix(self):
        rows, cols = self.i32(), self.i32()
        if rows < 0 or cols < 0:
            raise WeightFileError("negative matrix size at byte %d" % self.pos)
        return self.floats(rows * cols).reshape(rows, cols)


def read(path):
    """Reads a weight file into a dict name -> value (float, int, str, 1-D or 2-D float32 arrays,
    lists of them). Malformed files raise WeightFileError."""
    with open(path, "rb") as f:
        r = _Reader(f.read())
    values = {}
    while r.pos < len(r.data):
        name = r.take(r.i32()).decode("latin-1")
        code = r.u32()
        if code == FLOAT:
            value = struct.unpack("<f", r.take(4))[0]
        elif code == INT:
            value = r.i32()
        elif code == STRING:
            value = r.take(r.i32()).decode("latin-1")
        elif code == VECTOR:
            value = r.floats(r.i32())
        elif code == MATRIX:
            value = r.matrix()
        elif code == VECTORS:
            value = [r.floats(r.i32()) for _ in range(r.i32())]
        elif code == MATRICES:
            value = [r.matrix() for _ in range(r.i32())]
        else:
            raise WeightFileError("unknown type code %d for %r" % (code, name))
        values.setdefault(name, value)
    return values


def _name(name):
    b = name.encode("latin-1")
    return struct.pack("<i", len(b)) + b


def _floats(v):
    v = np.ascontiguousarray(v, dtype="<f4").ravel()
    return struct.pack("<i", v.size) + v.tobytes()


def _matrix(m):
    m = np.ascontiguousarray(m, dtype="<f4")
    if m.ndim != 2:
        raise ValueError("a matrix needs two dimensions")
    return struct.pack("<ii", m.shape[0], m.shape[1]) + m.tobytes()


def encode(records):
    """records: list of (name, type code, value). Returns the file's bytes."""
    out = bytearray()
    for name, code, value in records:
        out += _name(name) + struct.pack("<I", code)
        if code == FLOAT:
            out += struct.pack("<f", value)
        elif code == INT:
            out += struct.pack("<i", value)
        elif code == STRING:
            b = value.encode("latin-1")
            out += struct.pack("<i", len(b)) + b
        elif code == VECTOR:
            out += _floats(value)
        elif code == MATRIX:
            out += _matrix(value)
        elif code == VECTORS:
            out += struct.pack("<i", len(value)) + b"".join(_floats(v) for v in value)
        elif code == MATRICES:
            out += struct.pack("<i", len(value)) + b"".join(_matrix(m) for m in value)
        else:
            raise ValueError("unknown type code %d" % code)
    return bytes(out)


def write(path, records):
    with open(path, "wb") as f:
        f.write(encode(records))


def to_json(records):
    """The readable description that qorin-weight-writer takes."""
    names = {FLOAT: "float", INT: "int", STRING: "string", VECTOR: "vector", MATRIX: "matrix",
             VECTORS: "vectors", MATRICES: "matrices"}

    def mat(m):
        m = np.asarray(m, dtype=np.float32)
        return {"rows": m.shape[0], "cols": m.shape[1], "value": [float(x) for x in m.ravel()]}

    out = []
    for name, code, value in records:
        rec = {"name": name, "type": names[code]}
        if code == MATRIX:
            rec.update(mat(value))
        elif code == VECTOR:
            rec["value"] = [float(x) for x in np.asarray(value, dtype=np.float32)]
        elif code == VECTORS:
            rec["value"] = [[float(x) for x in np.asarray(v, dtype=np.float32)] for v in value]
        elif code == MATRICES:
            rec["value"] = [mat(m) for m in value]
        elif code == FLOAT:
            rec["value"] = float(value)
        else:
            rec["value"] = value
        out.append(rec)
    return {"records": out}
