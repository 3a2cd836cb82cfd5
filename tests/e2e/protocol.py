"""The game protocol as bytes, once for every end-to-end test. A request is one record; a reply is a
16-bit little-endian count, 1 to MAX_CLIENTS, then that many records, the sender's own among them."""
import struct

GAME_PORT = 65432  # TCP, the game's exchanges
BEACON_PORT = 6565  # UDP, the server's name once a second
MAX_CLIENTS = 201  # slots of the client table: records a reply holds at most
RECORD = struct.Struct("<hhhhcc")  # tank x, tank y, bullet x, bullet y, tank code, bullet code
HIT_MARK = b"E"  # the tank code the server gives a tank that a bullet hit
NO_BULLET = b" "  # the bullet code of a client with no bullet in flight (also of one whose bullet hit)
BOX_REACH = 30  # a bullet at (x, y) hits a tank at (tx, ty) when tx <= x <= tx + 30 and ty <= y <= ty + 30


def state(tank_x, tank_y, bullet_x, bullet_y, tank_d=b"T", bullet_d=NO_BULLET):
    """One client's record as the replies decode it."""
    return (tank_x, tank_y, bullet_x, bullet_y, tank_d, bullet_d)


def pack(s):
    """A record (a state) as the bytes of a request."""
    return RECORD.pack(*s)


def decode_replies(buffer):
    """The whole replies at the front of buffer, as lists of records, and the bytes they took; a count
    outside 1 to MAX_CLIENTS raises at once."""
    replies, pos = [], 0
    while len(buffer) - pos >= 2:
        count = buffer[pos] | buffer[pos + 1] << 8
        if not 1 <= count <= MAX_CLIENTS:
            raise ValueError(f"reply count {count}")
        end = pos + 2 + RECORD.size * count
        if end > len(buffer):
            break
        replies.append([RECORD.unpack_from(buffer, pos + 2 + RECORD.size * k) for k in range(count)])
        pos = end
    return replies, pos


def in_box(tank, x, y):
    """Whether a bullet at (x, y) lies in the box of the tank of record tank."""
    return tank[0] <= x <= tank[0] + BOX_REACH and tank[1] <= y <= tank[1] + BOX_REACH


def holds_own(records, sent):
    """Whether a reply holds the sender's record as sent, but for marks that the hit pass of this very
    exchange can be seen to have made (a consumed bullet, left as NO_BULLET in the same reply)."""
    for r in records:
        if r[:4] != tuple(sent[:4]):
            continue
        if r == tuple(sent):
            return True
        tank_hit = r[4] == HIT_MARK and any(o[5] == NO_BULLET and in_box(r, o[2], o[3]) for o in records)
        bullet_hit = r[5] == NO_BULLET and any(in_box(o, sent[2], sent[3]) for o in records)
        if (r[4] == sent[4] or tank_hit) and (r[5] == sent[5] or bullet_hit):
            return True
    return False
