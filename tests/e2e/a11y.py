"""Reads the running program through the desktop's accessibility bus, as a screen reader would,
and checks what it finds: the frame, the picture named after its file, the slider named and
described, and its value following the keys.

Usage: /usr/bin/python3 a11y.py PICTURE_FILE_NAME
Needs DISPLAY, the session bus and the accessibility bus; prints the tree, then one line per
check and "N passed, M failed"; exits non-zero if any failed.
"""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

passed = 0
failed = 0


def report(name, ok, message):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok   {name}: {message}")
    else:
        failed += 1
        print(f"FAIL {name}: {message}")


def wait_for(seconds, find):
    deadline = time.monotonic() + seconds
    while True:
        try:
            found = find()
        except Exception:  # an object gone or not there yet while the program starts
            found = None
        if found is not None or time.monotonic() > deadline:
            return found
        time.sleep(0.1)


def children(node):
    return [node.getChildAtIndex(i) for i in range(node.childCount)]


def value_of(node):
    try:
        return node.queryValue().currentValue
    except NotImplementedError:
        return None


def tree(node, depth=0):
    value = value_of(node)
    line = "    " * depth + f"{node.getRoleName()} {node.name!r}"
    if node.description:
        line += f" ({node.description!r})"
    if value is not None:
        line += f" value {value:g}"
    lines = [line]
    for child in children(node):
        lines += tree(child, depth + 1)
    return lines


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == "vemora":
            return app
    return None


def shown(app):
    """The program once its first frame is drawn: its picture has a name then."""
    for frame in children(app):
        for child in children(frame):
            if child.getRole() == pyatspi.ROLE_IMAGE and child.name:
                return app
    return None


def picture_named(picture):
    """The image named PICTURE in any vemora on the bus; one that has just ended may linger
    there a moment, and is passed over."""
    for app in children(pyatspi.Registry.getDesktop(0)):
        try:
            if app is None or app.name != "vemora":
                continue
            for frame in children(app):
                for child in children(frame):
                    if child.getRole() == pyatspi.ROLE_IMAGE and child.name == picture:
                        return child
        except GLib.Error:
            continue
    return None


def view_described(picture, description):
    """A view placed by an option: the picture's description says where it is, as the line
    under the slider does."""
    image = wait_for(20, lambda: picture_named(picture))
    got = image.description if image is not None else None
    report("view description", got == description,
           f"image {picture!r} described {got!r}, wanted {description!r}")


def main():
    picture = sys.argv[1]
    if len(sys.argv) > 2:
        view_described(picture, sys.argv[2])
        return
    app = wait_for(20, program)
    if app is None:
        report("application", False, "no application vemora on the accessibility bus")
        return
    app = wait_for(20, lambda: shown(app)) or app
    print("\n".join(tree(app)))

    frames = children(app)
    frame = frames[0] if len(frames) == 1 else None
    report("frame", frame is not None and frame.getRole() == pyatspi.ROLE_FRAME
           and frame.name == "Vemora",
           f"the application holds {[(f.getRoleName(), f.name) for f in frames]}")
    if frame is None:
        return
    inside = children(frame)
    images = [c for c in inside if c.getRole() == pyatspi.ROLE_IMAGE]
    sliders = [c for c in inside if c.getRole() == pyatspi.ROLE_SLIDER]
    report("picture", len(images) == 1 and images[0].name == picture,
           f"images {[i.name for i in images]}, expected one named {picture!r}")
    if len(sliders) != 1:
        report("slider", False, f"{len(sliders)} sliders in the frame")
        return
    slider = sliders[0]
    description = slider.description
    report("slider name", slider.name == "Level"
           and all(w in description for w in ("sunken", "flat", "raised")),
           f"name {slider.name!r}, description {description!r}")
    value = slider.queryValue()
    report("slider range", (value.minimumValue, value.maximumValue, value.currentValue)
           == (0, 255, 0),
           f"{value.minimumValue:g}..{value.maximumValue:g}, at {value.currentValue:g}")
    report("slider focus", slider.getState().contains(pyatspi.STATE_FOCUSED),
           "the slider has the keyboard focus")

    # The keys go to the focused slider; its value must follow each of them.
    for key, expected in (("Right", 1), ("Page_Up", 3), ("End", 255), ("Left", 254),
                          ("Home", 0)):
        subprocess.run(["xdotool", "key", key], timeout=10, check=False)
        got = wait_for(5, lambda: value_of(slider) if value_of(slider) == expected else None)
        report(f"value after {key}", got == expected,
               f"{value_of(slider):g}, expected {expected}")


if __name__ == "__main__":
    main()
    print(f"{passed} passed, {failed} failed")
    sys.exit(1 if failed or not passed else 0)
