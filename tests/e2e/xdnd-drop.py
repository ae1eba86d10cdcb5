#!/usr/bin/python3
"""Drops one file on an X window as a file manager does, through the XDND protocol (version 5,
from freedesktop.org), so that a test can drop a file where xdotool cannot.

Usage: xdnd-drop.py [--timeout SECONDS] WINDOW FILE
  WINDOW   the id of the window to drop on (decimal or 0x hexadecimal), as xdotool prints it
  FILE     the file dropped; offered as text/uri-list, its absolute path as a file:/// URI,
           %-encoded, CRLF-terminated
  --timeout SECONDS  how long each wait for the window's answer may take (default 10)

The drag source is an unmapped window of this client that owns XdndSelection. It checks that
WINDOW (or the proxy its XdndProxy names) is XdndAware of version 3 or higher, sends XdndEnter
with the one type text/uri-list, then XdndPosition over the window's middle, each after the
answer to the one before, until an XdndStatus accepts the drop; then XdndDrop, and waits for
XdndFinished. Requests for XdndSelection are answered all along: a target may read the data
while it decides, and does when it drops.

Prints one line and exits 0 once the window has finished with the drop and, at version 5, said
it took it. Exits 1 with a line on stderr when the window is not XdndAware, refuses the drop,
or leaves a wait unanswered (after a refusal or a silent XdndPosition it sends XdndLeave, as a
source does when the pointer leaves); 2 on a usage mistake.
"""

import os
import select
import sys
import time
import urllib.parse

from Xlib import X, Xatom, display, error
from Xlib.protocol import event

# The highest protocol version this source speaks, and the lowest one it drops with.
VERSION = 5
OLDEST = 3
URI_LIST = 'text/uri-list'


class Refused(Exception):
    """The drop did not happen; the text says why."""


def uri_of(path):
    """The file:/// URI of a path, each byte outside RFC 3986's unreserved characters and '/'
    %-encoded."""
    return 'file://' + urllib.parse.quote(os.fsencode(os.path.abspath(path)), safe='/')


class Source:
    def __init__(self, connection, target, payload, timeout):
        self.x = connection
        self.timeout = timeout
        self.payload = payload
        self.errors = []
        self.x.set_error_handler(lambda err, request: self.errors.append(err))
        self.atom = {name: self.x.intern_atom(name) for name in (
            'XdndAware', 'XdndProxy', 'XdndEnter', 'XdndPosition', 'XdndStatus', 'XdndLeave',
            'XdndDrop', 'XdndFinished', 'XdndSelection', 'XdndActionCopy', 'TARGETS',
            URI_LIST, '_XDND_DROP_TIME')}
        root = self.x.screen().root
        self.window = root.create_window(-10, -10, 1, 1, 0, X.CopyFromParent, X.InputOutput,
                                         X.CopyFromParent, override_redirect=True,
                                         event_mask=X.PropertyChangeMask)
        self.target = self.x.create_resource_object('window', target)
        self.destination = self.target
        self.requests = 0
        self.time = None
        self.status = None
        self.finished = None
        try:
            geometry = self.target.get_geometry()
        except error.BadDrawable:
            raise Refused(f'there is no window {target:#x}') from None
        middle = root.translate_coords(self.target, geometry.width // 2, geometry.height // 2)
        self.x_root, self.y_root = middle.x, middle.y

    # -- the wait for the target's answers, serving XdndSelection meanwhile

    def wait(self, done, what):
        """Handles events until done() holds; Refused after the timeout."""
        deadline = time.monotonic() + self.timeout
        while True:
            self.x.flush()
            while self.x.pending_events():
                self.handle(self.x.next_event())
                if done():
                    return
            if self.errors:
                raise Refused(f'the X server reported {self.errors[0]}')
            left = deadline - time.monotonic()
            if left <= 0:
                raise Refused(f'no {what} within {self.timeout:g} s')
            select.select([self.x], [], [], left)

    def handle(self, e):
        if e.type == X.SelectionRequest:
            self.answer(e)
        elif e.type == X.ClientMessage and e.window.id == self.window.id:
            values = e.data[1]
            if e.client_type == self.atom['XdndStatus'] and values[0] == self.target.id:
                self.status = values
            elif e.client_type == self.atom['XdndFinished'] and values[0] == self.target.id:
                self.finished = values
        elif e.type == X.PropertyNotify and e.atom == self.atom['_XDND_DROP_TIME']:
            self.time = e.time

    def answer(self, e):
        """The data of XdndSelection as text/uri-list, and TARGETS; anything else is refused
        with property None, as the selection rules want."""
        prop = e.property or e.target
        if e.selection != self.atom['XdndSelection'] or e.owner.id != self.window.id:
            prop = X.NONE
        elif e.target == self.atom[URI_LIST]:
            e.requestor.change_property(prop, e.target, 8, self.payload)
            self.requests += 1
        elif e.target == self.atom['TARGETS']:
            e.requestor.change_property(prop, Xatom.ATOM, 32,
                                        [self.atom['TARGETS'], self.atom[URI_LIST]])
        else:
            prop = X.NONE
        e.requestor.send_event(event.SelectionNotify(
            time=e.time, requestor=e.requestor, selection=e.selection, target=e.target,
            property=prop))

    # -- the protocol

    def send(self, name, *values):
        data = (list(values) + [0] * 5)[:5]
        self.destination.send_event(event.ClientMessage(
            window=self.target, client_type=self.atom[name], data=(32, data)))

    def server_time(self):
        """A timestamp from the server, as an event would carry it: the time of a change to a
        property of our own window."""
        self.time = None
        self.window.change_property(self.atom['_XDND_DROP_TIME'], Xatom.STRING, 8, b'')
        self.wait(lambda: self.time is not None, 'PropertyNotify for our own window')
        return self.time

    def version(self):
        """The version to speak: the target's XdndAware (on the proxy, if it names one that
        names itself) and ours, the lower."""
        proxy = self.target.get_full_property(self.atom['XdndProxy'], Xatom.WINDOW)
        if proxy and proxy.format == 32 and len(proxy.value) == 1:
            named = self.x.create_resource_object('window', proxy.value[0])
            try:
                own = named.get_full_property(self.atom['XdndProxy'], Xatom.WINDOW)
            except error.BadWindow:
                own = None
            if own and list(own.value) == [named.id]:
                self.destination = named
        aware = self.destination.get_full_property(self.atom['XdndAware'], X.AnyPropertyType)
        if not aware or aware.format != 32 or len(aware.value) < 1:
            raise Refused(f'window {self.target.id:#x} is not XdndAware')
        if aware.value[0] < OLDEST:
            raise Refused(f'window {self.target.id:#x} speaks XDND version {aware.value[0]}, '
                          f'below {OLDEST}')
        return min(VERSION, aware.value[0])

    def drop(self):
        version = self.version()
        stamp = self.server_time()
        self.window.set_selection_owner(self.atom['XdndSelection'], stamp)
        owner = self.x.get_selection_owner(self.atom['XdndSelection'])
        if getattr(owner, 'id', owner) != self.window.id:
            raise Refused('could not own XdndSelection')
        self.send('XdndEnter', self.window.id, version << 24, self.atom[URI_LIST])
        position = self.x_root << 16 | self.y_root
        deadline = time.monotonic() + self.timeout
        try:
            while True:
                self.status = None
                self.send('XdndPosition', self.window.id, 0, position, stamp,
                          self.atom['XdndActionCopy'])
                self.wait(lambda: self.status is not None,
                          f'XdndStatus from window {self.target.id:#x}')
                if self.status[1] & 1:
                    break
                if time.monotonic() > deadline:
                    raise Refused(f'window {self.target.id:#x} refused the drop '
                                  f'(XdndStatus without accept for {self.timeout:g} s)')
                time.sleep(0.05)
        except Refused:
            self.send('XdndLeave', self.window.id)
            self.x.flush()
            raise
        self.send('XdndDrop', self.window.id, 0, stamp)
        self.wait(lambda: self.finished is not None,
                  f'XdndFinished from window {self.target.id:#x}')
        if version >= 5 and not self.finished[1] & 1:
            raise Refused(f'window {self.target.id:#x} did not take the drop '
                          '(XdndFinished without accept)')
        action = self.x.get_atom_name(self.finished[2]) if self.finished[2] else 'none'
        return version, action


def main(argv):
    args = argv[1:]
    timeout = 10.0
    if len(args) == 4 and args[0] == '--timeout':
        try:
            timeout = float(args[1])
        except ValueError:
            timeout = 0
        args = args[2:]
    try:
        target = int(args[0], 0) if len(args) == 2 else 0
    except ValueError:
        target = 0
    if len(args) != 2 or target <= 0 or timeout <= 0:
        print('usage: xdnd-drop.py [--timeout SECONDS] WINDOW FILE', file=sys.stderr)
        return 2
    uri = uri_of(args[1])
    try:
        connection = display.Display()
    except error.DisplayError as e:
        print(f'xdnd-drop: {e}', file=sys.stderr)
        return 1
    try:
        source = Source(connection, target, (uri + '\r\n').encode('ascii'), timeout)
        version, action = source.drop()
    except (Refused, error.XError) as e:
        print(f'xdnd-drop: {uri}: {e}', file=sys.stderr)
        return 1
    finally:
        connection.close()
    print(f'dropped {uri} on window {target:#x}: XDND version {version}, the data read '
          f'{source.requests} time(s), finished with {action}')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
