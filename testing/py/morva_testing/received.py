"""The file a receiver keeps of the data sent. Xmodem sends whole 128-byte
blocks and the receiver keeps them whole, so the last one ends in fill bytes
(0x1A); Ymodem and Gmodem cut the file to the size in the header block. A
receiver that ends early keeps what it had: a prefix of the padded data.

The functions are pure: bytes in, an answer out."""

FILL = 0x1A
BLOCK = 128
LARGE_BLOCK = 1024


def protocol_pads(letter):
    """True when the protocol of our program's `letter` ("" or None for
    Xmodem with the 8-bit checksum, C, Y, G) keeps the fill of the last
    block: only Xmodem."""
    return letter in ("", None, "C")


def padded(data):
    """`data` followed by the fill up to a whole number of 128-byte blocks
    (the empty file stays empty)."""
    return data + bytes([FILL]) * (-len(data) % BLOCK)


def expected(data, letter):
    """What our receiver keeps of `data` after a completed transfer in the
    protocol of `letter` (see protocol_pads)."""
    return padded(data) if protocol_pads(letter) else data


def is_padded(got, data, whole_blocks=False):
    """True when `got` is `data` followed only by fill bytes, fewer than one
    1024-byte block of them; with `whole_blocks` also a whole number of
    128-byte blocks."""
    n = len(data)
    tail = got[n:]
    if got[:n] != data or len(tail) >= LARGE_BLOCK or any(b != FILL for b in tail):
        return False
    return not whole_blocks or len(got) % BLOCK == 0


def is_prefix_of_padded(got, data):
    """True when `got` is a prefix of `data` followed by any fill: what an
    abandoned receive may leave."""
    k = min(len(got), len(data))
    return got[:k] == data[:k] and all(b == FILL for b in got[len(data):])
