#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

The layout of a receive or send input (control bytes, then records of a
control byte, a length byte and the bytes) is described in
testing/fuzz_drivers.h. Run from anywhere: python3 fuzz/make_seeds.py
"""
import binascii
import os

HERE = os.path.dirname(os.path.abspath(__file__))
SOH, STX, EOT, ACK, NAK, CAN = 1, 2, 4, 6, 21, 24


def crc16(data):
    """The CRC-16 of the blocks (polynomial 0x1021, start 0)."""
    return binascii.crc_hqx(data, 0)


def frame(number, data, length=128, crc=True):
    data = bytes(data)[:length].ljust(length, b"\x1a")
    head = bytes([SOH if length == 128 else STX, number & 0xFF, 255 - (number & 0xFF)])
    if crc:
        c = crc16(data)
        return head + data + bytes([c >> 8, c & 0xFF])
    return head + data + bytes([sum(data) & 0xFF])


def header(name, size, crc=True):
    body = name.encode() + b"\0" + str(size).encode() + b"\0"
    return frame(0, body.ljust(128, b"\0"), 128, crc)


def block_data(number, count):
    return bytes((number * 7 + i) % 251 for i in range(count))


def timed(data, ms=10):
    """Records that follow the previous one after `ms` (split at 255 bytes)."""
    return chunks(data, ms // 10 if ms < 640 else 0x40 | (ms // 1000))


def reply(data, ms=10):
    """Records held until the program's next unit, then `ms` later."""
    return chunks(data, 0x80 | (ms // 10 if ms < 640 else 0x40 | (ms // 1000)))


def chunks(data, control):
    data = bytes(data)
    out = bytes([control, min(len(data), 255)]) + data[:255]
    rest = data[255:]
    while rest:  # the rest follows at once
        out += bytes([0, min(len(rest), 255)]) + rest[:255]
        rest = rest[255:]
    return out


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def receiver_seeds():
    screen = 0x08
    f1, f2 = block_data(1, 128), block_data(2, 128)
    # Xmodem with CRC, each frame sent on the receiver's answer.
    write("receiver", "xmodem_crc", bytes([screen, 0, 0]) + reply(frame(1, f1)) +
          reply(frame(2, f2)) + reply([EOT]))
    # Checksum forced; the second frame spoilt once.
    bad = bytearray(frame(2, f2, crc=False))
    bad[-1] ^= 0x55
    write("receiver", "xmodem_checksum_retry",
          bytes([screen | 0x04, 0, 0]) + reply(frame(1, f1, crc=False)) + reply(bad) +
          reply(frame(2, f2, crc=False)) + reply([EOT]))
    # Ymodem: header block, one long block, EOT, the empty block 0.
    y1 = block_data(1, 1024)
    write("receiver", "ymodem_batch",
          bytes([screen | 0x01, 0, 0]) + reply(header("upload.bin", 1000)) + reply(b"") +
          reply(frame(1, y1, 1024)) + reply([EOT]) + reply(b"") + reply(b"") + reply(b"") +
          reply(frame(0, b"\0" * 128)))
    # Gmodem: the data streamed after the header's "G".
    write("receiver", "gmodem_stream",
          bytes([screen | 0x02, 0, 0]) + reply(header("upload.bin", 1100)) +
          reply(frame(1, y1, 1024) + frame(2, block_data(2, 76))) + timed([EOT]) +
          reply(b"") + reply(b"") + reply(b"") + reply(frame(0, b"\0" * 128)))
    # Frames at fixed times, over an older, longer file.
    write("receiver", "timed_over_old_file",
          bytes([screen | 0x10, 0, 0]) + timed(frame(1, f1), 2000) + timed(frame(2, f2), 1000) +
          timed([EOT], 1000))
    # The sender cancels after one block.
    write("receiver", "cancelled", bytes([0, 0, 0]) + reply(frame(1, f1)) + reply([CAN, CAN]))
    # The same over an old file, which stays as it was.
    write("receiver", "cancelled_over_old_file",
          bytes([0x10, 0, 0]) + reply(frame(1, f1)) + reply([CAN, CAN]))
    # Ymodem from a sender with no file: the empty block 0 comes first.
    write("receiver", "empty_batch", bytes([0x01, 0, 0]) + reply(frame(0, b"\0" * 128)))


def sender_seeds():
    screen = 0x08
    crc_peer = 0x04
    # Xmodem with CRC, 300 bytes: three blocks.
    write("sender", "xmodem_crc",
          bytes([screen | crc_peer, 0, 0, 44, 1]) + timed(b"C", 1000) + reply([ACK]) * 3 +
          reply([ACK]))
    # Xmodem with the checksum, a NAK on the first block.
    write("sender", "xmodem_checksum_nak",
          bytes([screen, 0, 0, 200, 0]) + timed([NAK], 1000) + reply([NAK]) + reply([ACK]) +
          reply([ACK]) + reply([ACK]))
    # Ymodem, 1500 bytes: header, two long blocks, EOT, the batch end.
    write("sender", "ymodem_batch",
          bytes([screen | crc_peer | 0x01, 0, 0, 0xDC, 0x05]) + timed(b"C", 1000) +
          reply([ACK, ord("C")]) + reply([ACK]) + reply([ACK]) + reply([ACK]) + timed(b"C") +
          reply([ACK]))
    # Gmodem, 2100 bytes streamed.
    write("sender", "gmodem_stream",
          bytes([screen | crc_peer | 0x02, 0, 0, 0x34, 0x08]) + timed(b"G", 1000) +
          reply(b"G") + reply(b"") * 3 + reply([ACK]) + timed(b"G") + reply([ACK]))
    # The receiver cancels in the handshake.
    write("sender", "cancel_at_start", bytes([screen, 0, 0, 10, 0]) + timed([CAN, CAN], 1000))


ZDLE = 0x18
ZRQINIT, ZFILE, ZFIN, ZDATA, ZEOF = 0, 4, 8, 10, 11
ZCRCE, ZCRCG, ZCRCW = ord("h"), ord("i"), ord("k")


def zescape(data):
    out = bytearray()
    for b in data:
        if b in (ZDLE, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93):
            out += bytes([ZDLE, b ^ 0x40])
        else:
            out.append(b)
    return bytes(out)


def zcrc32(data):
    return (binascii.crc32(bytes(data)) & 0xFFFFFFFF).to_bytes(4, "little")


def zposition(position):
    return position.to_bytes(4, "little")


def zhex(kind, four):
    body = bytes([kind]) + four
    c = crc16(body)
    tail = b"\r\x8a" + (b"" if kind in (3, ZFIN) else b"\x11")
    return b"**\x18B" + (body + bytes([c >> 8, c & 0xFF])).hex().encode() + tail


def zbin32(kind, four):
    body = bytes([kind]) + four
    return b"*\x18C" + zescape(body + zcrc32(body))


def zsub(data, end, crc32=True):
    data = bytes(data)
    if crc32:
        check = zcrc32(data + bytes([end]))
    else:
        c = crc16(data + bytes([end]))
        check = bytes([c >> 8, c & 0xFF])
    return zescape(data) + bytes([ZDLE, end]) + zescape(check)


def zmodem_receiver_seeds():
    screen = 0x08
    info = b"up.bin\0" + b"1500 0 100644 0 1 1500\0"
    part1, part2 = block_data(1, 1024), block_data(2, 476)
    data = zbin32(ZDATA, zposition(0)) + zsub(part1, ZCRCG) + zsub(part2, ZCRCE)
    ending = timed(zhex(ZFIN, bytes(4)), 100) + timed(b"OO", 100)
    # A whole session with CRC-32 headers, the data streamed.
    write("zmodem_receiver", "crc32_stream",
          bytes([screen, 0, 0]) + timed(zhex(ZRQINIT, bytes(4)), 100) +
          timed(zbin32(ZFILE, bytes([0, 0, 0, 1])) + zsub(info, ZCRCW), 100) +
          timed(data, 100) + timed(zbin32(ZEOF, zposition(1500)), 10) + ending)
    # Hex headers and CRC-16 subpackets, over an older, longer file.
    write("zmodem_receiver", "crc16_hex_over_old_file",
          bytes([screen | 0x10, 0, 0]) +
          timed(zhex(ZFILE, bytes([0, 0, 0, 1])) + zsub(info, ZCRCW, False), 100) +
          timed(zhex(ZDATA, zposition(0)) + zsub(part1, ZCRCG, False) + zsub(part2, ZCRCE, False),
                100) + timed(zhex(ZEOF, zposition(1500)), 10) + ending)
    # The second subpacket spoilt, then sent again from its position.
    bad = bytearray(zsub(part2, ZCRCE))
    bad[10] ^= 0x01
    write("zmodem_receiver", "spoilt_then_again",
          bytes([0, 0, 0]) + timed(zbin32(ZFILE, bytes([0, 0, 0, 1])) + zsub(info, ZCRCW), 100) +
          timed(zbin32(ZDATA, zposition(0)) + zsub(part1, ZCRCG) + bytes(bad), 100) +
          timed(zbin32(ZDATA, zposition(1024)) + zsub(part2, ZCRCE), 500) +
          timed(zbin32(ZEOF, zposition(1500)), 10) + ending)
    # The sender cancels in mid-file.
    write("zmodem_receiver", "cancelled",
          bytes([0, 0, 0]) + timed(zbin32(ZFILE, bytes([0, 0, 0, 1])) + zsub(info, ZCRCW), 100) +
          timed(zbin32(ZDATA, zposition(0)) + zsub(part1, ZCRCG), 100) +
          timed(bytes([CAN] * 8 + [8] * 10), 100))


def parameter_seeds():
    lines = {
        "receive_line": b"r upload.bin COM1 2400 n 1 31 0\r\n",
        "send_line": b"s DEMO.TXT COM2 2400 none 1 31 0\r\n",
        "spread_over_lines": b"s\tA.TXT\r\nCOM2\n9600\n even \n0\n7\n1",
        "number_then_word": b"s a.bin COM1 12x odd 1 2 3",
        "seven_fields": b"r a.bin COM1 2400 n 1 31",
        "signs": b"s a COM2 -2400 n +1 -31 +0",
        "nul_in_file_name": b"s up.bin\0.exe COM2 2400 n 1 31 0",
    }
    for name, text in lines.items():
        write("parameter_text", name, text)


if __name__ == "__main__":
    receiver_seeds()
    sender_seeds()
    zmodem_receiver_seeds()
    parameter_seeds()
