#!/usr/bin/env python3
"""Writes the seed corpus of the wire fuzzer (tests/fuzz/wire_fuzz.cpp): one
file per input, a mode byte and the bytes a client sends: login packets,
request frames with parameters of every type the protocol carries, frames
sent together, cut short or with their lengths, counts and types out of
bounds.

    gen_wire_fuzz_seeds.py OUT_CORPUS_DIR
"""
import pathlib
import struct
import sys

LOGGED_IN, RAW, GBK, TEXT, ROWID, SPLIT = 0, 1, 2, 4, 8, 16


def be32(v):
    return struct.pack('>I', v)


def be16(v):
    return struct.pack('>H', v & 0xFFFF)


def param(type_id, data=b'', name=b'', out=False):
    return be16(len(name)) + name + be16(2 if out else 1) + be16(type_id) + be32(len(data)) + data


def request(sql, params=(), text_len=None):
    sql = sql.encode() if isinstance(sql, str) else sql
    n = len(sql) if text_len is None else text_len
    return b'?' + be32(n) + sql + b'\0' + be32(len(params)) + b''.join(params)


def login(user='ADMIN', password='ZOVUDB', more=''):
    return f"LOGIN USER='{user}' PASSWORD='{password}' CHAR_SET=UTF8 {more}".encode() + b'\0'


# A value of each type the parameter block carries, in its wire form.
VALUES = [
    (1, b''), (2, b'\1'), (3, b'\x7f'), (4, be16(300)), (5, be32(7)), (6, struct.pack('>q', -5)),
    (8, struct.pack('>f', 1.5)), (9, struct.pack('>d', 2.25)), (10, be32(730000)), (11, be32(3600000)),
    (12, be32(3600000) + be16(480)), (13, struct.pack('>q', 10 ** 12)), (14, struct.pack('>q', 10 ** 12) + be16(480)),
    (15, be32(3)), (24, struct.pack('>q', 3)), (30, b'text\0\0'), (32, b'clob text'), (33, b'\0\1\2'),
    (34, b'blob' * 10), (35, struct.pack('>4d', 0, 0, 1, 1) + b'shape'), (36, struct.pack('>2d', 1, 2)),
    (37, struct.pack('>4d', 0, 0, 1, 1)), (44, b'STREAM01'), (1008, b''),
]


def seeds():
    yield LOGGED_IN, request('SELECT 1')
    yield LOGGED_IN, request('BEGIN') + request('SELEC 1') + b'..>' + request('COMMIT')
    yield LOGGED_IN, request('SELECT n, v, d FROM fz_t ORDER BY n')
    yield LOGGED_IN | GBK, request('SELECT v, n FROM fz_t ORDER BY n')
    yield LOGGED_IN | TEXT, request('SHOW nio_timeout') + request('SELECT d FROM fz_t')
    yield LOGGED_IN | ROWID, request('SELECT n FROM fz_t WHERE n = 1')
    yield LOGGED_IN | SPLIT, request('SELECT ?, ?', [param(5, be32(1)), param(30, b'ab')])
    for type_id, data in VALUES:
        yield LOGGED_IN, request('SELECT ?', [param(type_id, data, b'p')])
        yield LOGGED_IN, request('SELECT ?', [param(type_id)])
    yield LOGGED_IN, request('INSERT INTO fz_lob VALUES (?, ?, ?)',
                             [param(5, be32(9)), param(34, b'xyz' * 50), param(32, 'é'.encode() * 20)])
    yield LOGGED_IN, (request('INSERT INTO fz_lob VALUES (1, ?, NULL)', [param(44, b'STREAM01')])
                      + be32(3) + b'abc' + be32(0))
    yield LOGGED_IN, request('PREPARE fz_p AS SELECT v FROM fz_t WHERE n = ?') + request('CALL fz_p', [param(5, be32(1))])
    yield LOGGED_IN, request('SELECT 1', [param(5, b'', b'', True)])
    # Frames out of bounds: an empty text, one too long, too many parameters,
    # a length or type the protocol does not admit, a NUL and bad bytes.
    yield LOGGED_IN, b'?' + be32(0) + request('BEGIN')
    yield LOGGED_IN, b'?' + be32(262145)
    yield LOGGED_IN, b'?' + be32(5) + b'BEGIN\0' + be32(10001)
    yield LOGGED_IN, request('BEGIN', [param(2, b'ab')])
    yield LOGGED_IN, request('BEGIN', [param(7)])
    yield LOGGED_IN, request(b'SELECT 1\0 FROM fz_t')
    yield LOGGED_IN, request(b"SELECT '\xc0\x80'")
    yield LOGGED_IN, request('SELECT 1')[:9]
    yield LOGGED_IN, b'X'
    # Raw connections: logins with their options, with a request behind.
    yield RAW, login() + request('SELECT 1')
    yield RAW, login(more="RESULT=CHAR RETURN_ROWID=ON ISO_LEVEL='SERIALIZABLE' VERSION=201") + request('SELECT n FROM fz_t')
    yield RAW | SPLIT, login(more='CHAR_SET=GBK') + request('SELECT v FROM fz_t')
    yield RAW, login(password='WRONG')
    yield RAW, login(user='NOBODY')
    yield RAW, b'LOGIN USER=A\0'
    yield RAW, b'~ssl~'
    yield RAW, b'L' * 1100


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    for n, (mode, data) in enumerate(seeds()):
        (out / f'seed{n:04d}').write_bytes(bytes([mode]) + data)


if __name__ == '__main__':
    main()
