#!/usr/bin/env python3
"""Build-time script: python3 SettleZip.py <archive.zip>

Info-ZIP's zip records, besides each entry's modification time, the packer's owner (extra field
0x7875) and the moment the packer last read the file (the access time in the local 0x5455 field).
Neither says anything about the payload, and both differ from one build to the next; this sets the
owner to 0/0 and the access time to the modification time, in place. No length changes, and the
checksums cover the data alone, so the archive stays valid as it was.
"""
import struct
import sys

TIMESTAMP = 0x5455
UNIX_OWNER = 0x7875


def settle_extra(data, start, length, local):
    end = start + length
    at = start
    while at + 4 <= end:
        field, size = struct.unpack_from("<HH", data, at)
        body = at + 4
        if body + size > end:
            raise ValueError("extra field runs past its header")
        if field == UNIX_OWNER and size >= 1 and data[body] == 1:
            # version 1, then uid and gid, each preceded by its own size
            uid_size = data[body + 1]
            data[body + 2:body + 2 + uid_size] = bytes(uid_size)
            gid_at = body + 2 + uid_size
            gid_size = data[gid_at]
            data[gid_at + 1:gid_at + 1 + gid_size] = bytes(gid_size)
        elif field == TIMESTAMP and local and size >= 9 and data[body] & 0x3 == 0x3:
            # flags, then the modification time and the access time
            data[body + 5:body + 9] = data[body + 1:body + 5]
        at = body + size


def settle(path):
    with open(path, "rb") as f:
        data = bytearray(f.read())

    end_record = data.rfind(b"PK\x05\x06")
    if end_record < 0:
        raise ValueError("no end of central directory")
    count, _, directory = struct.unpack_from("<HII", data, end_record + 10)

    at = directory
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            raise ValueError("bad central directory entry at %d" % at)
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        (local,) = struct.unpack_from("<I", data, at + 42)
        settle_extra(data, at + 46 + name_length, extra_length, local=False)

        if data[local:local + 4] != b"PK\x03\x04":
            raise ValueError("bad local header at %d" % local)
        local_name_length, local_extra_length = struct.unpack_from("<HH", data, local + 26)
        settle_extra(data, local + 30 + local_name_length, local_extra_length, local=True)

        at += 46 + name_length + extra_length + comment_length

    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    settle(sys.argv[1])
