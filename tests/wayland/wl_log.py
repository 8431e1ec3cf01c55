"""One line of libwayland's protocol log (WAYLAND_DEBUG=client), in the forms of the libwayland
releases in use. Up to 1.22 a request reads

    [1234567.890]  -> wl_surface@18.attach(wl_buffer@16, 0, 0)

and from 1.23 on the line names the event queue and an object is interface#id:

    [1234567.890] {Default Queue}  -> wl_surface#18.attach(wl_buffer#16, 0, 0)

An event has no "->"; one that reached no listener is marked "discarded" (before the stamp up to
1.22, after the queue from 1.23) and is left out here, as the program never saw it. The
arguments come back with every object written interface@id, whichever release wrote them.
"""
import collections
import re

Message = collections.namedtuple("Message", "stamp_us sent interface id name args")

_LINE = re.compile(r"^\[\s*(\d+)\.(\d+)\]\s+(?:\{[^}]*\}\s+)?(-> )?(\w+)[@#](\d+)\.(\w+)\((.*)\)$")
_OBJECT = re.compile(r"(?<=[\w\]])#(?=\d)")


def parse(line):
    """The message of a line of the log (text or bytes), or None for any other line."""
    if isinstance(line, bytes):
        line = line.decode(errors="replace")
    m = _LINE.match(line.rstrip("\r\n"))
    if not m:
        return None
    ms, us, sent, interface, ident, name, args = m.groups()
    return Message(int(ms) * 1000 + int(us), sent is not None, interface, ident, name,
                   _OBJECT.sub("@", args))
