#!/usr/bin/python3
"""Drives the real program (`pellora --demo`, already started by demo_run_test.sh) from outside, as
a user with a screen reader would: controls are found in the accessibility tree (AT-SPI over the
accessibility bus) by their names and clicked or typed into with xdotool.

The run: add a PDF through the file dialog, go to the Printer page, search, choose the virtual
Low Energy printer, go back, set two copies and print. Then it checks that the virtual printer
printed the page's dots twice (the PNG files the demo writes, against the preview that
pellora-cli renders from the same file), that the "Demo printer" window lists both labels, newest
on top, and keeps a screenshot of each page in both themes and of the demo printer window.

Usage: drive_program.py OUT_DIR PDF DEMO_STDERR SCREENSHOT_TOOL CLI PORTAL_INPUT
"""
import os
import re
import struct
import subprocess
import sys
import time
import zlib

import dbus

out, pdf, stderr_path, screenshot_tool, cli, portal_input = sys.argv[1:7]

STATE_ENABLED = 8
STATE_FOCUSED = 12
STATE_SENSITIVE = 24
STATE_SHOWING = 25


def fail(message):
    print("FAIL: " + message, flush=True)
    try:
        with open(os.path.join(out, "tree.txt"), "w") as tree:
            for node in visible_nodes():
                tree.write("%s\t%s\t%s\t%s\n" % (node.role, node.name, node.extents, node.enabled))
        print("the visible controls are listed in " + os.path.join(out, "tree.txt"))
    except Exception as error:  # the tree may be gone with the program
        print("no accessibility tree: %s" % error)
    sys.exit(1)


def wait_for(condition, what, seconds=90):
    """Waits until condition() gives a true value and returns it; fails after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        try:
            value = condition()
        except dbus.exceptions.DBusException:
            value = None  # the tree changed while it was read: read it again
        if value:
            return value
        if time.monotonic() > end:
            fail("waiting for " + what)
        time.sleep(0.2)


class Node:
    def __init__(self, name, role, extents, enabled, focused=False):
        self.name, self.role, self.extents, self.enabled = name, role, extents, enabled
        self.focused = focused

    def centre(self):
        x, y, w, h = self.extents
        return x + w // 2, y + h // 2


bus = dbus.bus.BusConnection(os.environ["AT_SPI_BUS_ADDRESS"])


def accessible(name, path):
    return bus.get_object(name, path, introspect=False)


def application():
    registry = accessible("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")
    for name, path in registry.GetChildren(dbus_interface="org.a11y.atspi.Accessible"):
        props = accessible(name, path)
        if props.Get("org.a11y.atspi.Accessible", "Name",
                     dbus_interface="org.freedesktop.DBus.Properties") == "Pellora":
            return name, path
    return None


def visible_nodes():
    """Every showing node of the program's windows, in tree order (a list's items top to bottom)."""
    found = application()
    if not found:
        return []
    nodes = []

    def walk(name, path):
        obj = accessible(name, path)
        states = obj.GetState(dbus_interface="org.a11y.atspi.Accessible")
        bits = int(states[0]) | (int(states[1]) << 32)
        if not bits & (1 << STATE_SHOWING) and path != found[1]:
            return
        try:
            extents = tuple(int(v) for v in obj.GetExtents(
                dbus.UInt32(0), dbus_interface="org.a11y.atspi.Component"))
        except dbus.exceptions.DBusException:
            extents = (0, 0, 0, 0)
        label = str(obj.Get("org.a11y.atspi.Accessible", "Name",
                            dbus_interface="org.freedesktop.DBus.Properties"))
        role = str(obj.GetRoleName(dbus_interface="org.a11y.atspi.Accessible"))
        enabled = bool(bits & (1 << STATE_ENABLED)) and bool(bits & (1 << STATE_SENSITIVE))
        nodes.append(Node(label, role, extents, enabled, bool(bits & (1 << STATE_FOCUSED))))
        for child_name, child_path in obj.GetChildren(dbus_interface="org.a11y.atspi.Accessible"):
            walk(child_name, child_path)

    walk(*found)
    return nodes


def find(name, role=None, enabled=True):
    """The first showing node with this name (a string or a compiled pattern)."""
    for node in visible_nodes():
        matches = name.fullmatch(node.name) if hasattr(name, "fullmatch") else node.name == name
        if matches and (role is None or node.role == role) and (node.enabled or not enabled):
            if node.extents[2] > 0 and node.extents[3] > 0:
                return node
    return None


def xdotool(*arguments):
    return subprocess.run(["xdotool", *arguments], check=False, capture_output=True,
                          text=True).stdout.strip()


def click(name, role=None):
    node = wait_for(lambda: find(name, role), "an enabled control named %s" % name)
    x, y = node.centre()
    xdotool("mousemove", str(x), str(y), "click", "1")
    return node


def x_window(title):
    return wait_for(lambda: (xdotool("search", "--onlyvisible", "--name", "^%s$" % title)
                             .splitlines() or [None])[0], "a window titled " + title)


def shoot(file_name, window):
    # Screenshots are for people to look at: the pause only lets the screen settle for them.
    time.sleep(1.0)
    subprocess.run([screenshot_tool, os.path.join(out, file_name), window], check=True)


def read_grey_png(path):
    """(width, height, rows) of a non-interlaced 8-bit greyscale PNG, as the program writes them."""
    with open(path, "rb") as file:
        data = file.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG file")
    position, chunks, header = 8, [], None
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks.append(body)
        position += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 0 or interlace != 0:
        fail("%s: not an 8-bit greyscale picture" % path)
    raw = zlib.decompress(b"".join(chunks))
    rows, previous = [], bytearray(width)
    for y in range(height):
        start = y * (width + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + width])
        for x in range(width):
            left = line[x - 1] if x else 0
            up = previous[x]
            corner = previous[x - 1] if x else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[x] = (line[x] + predictor) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


def same_dots(preview_path, printed_path):
    """The printed label shows exactly the preview's dots; its rows are padded to whole bytes."""
    width, height, page = read_grey_png(preview_path)
    printed_width, printed_height, printed = read_grey_png(printed_path)
    if printed_height != height or printed_width != (width + 7) // 8 * 8:
        return "%dx%d printed for a %dx%d page" % (printed_width, printed_height, width, height)
    for y in range(height):
        if printed[y][:width] != page[y] or any(printed[y][width:]):
            if any(printed[y][width:]):
                return "row %d prints dots beyond the page" % y
            return "row %d differs" % y
    return None


def theme(value):
    # The stand-in desktop portal takes a new colour-scheme value per line: 1 dark, 2 light.
    with open(portal_input, "w") as portal:
        portal.write("%d\n" % value)


# --- the run ----------------------------------------------------------------------------------

wait_for(lambda: find("Add files", "push button"), "the Print page of the window")
demo_folder = wait_for(lambda: re.search(r"printed labels are written to (\S+)",
                                         open(stderr_path).read()), "the demo folder on stderr").group(1)
main_window = x_window("Pellora")
demo_window = x_window("Demo printer")
# The demo printer window opens beside the main window without taking the keyboard from it.
focused = xdotool("getwindowfocus")
if focused != main_window:
    fail("the keyboard is in window %s, not in the main window %s" % (focused, main_window))
# Beside it, at its right: the screen has room there.
def geometry(window):
    values = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell",
                                                      window).splitlines())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


main_x, main_y, main_width, _ = geometry(main_window)
demo_x, demo_y, _, _ = geometry(demo_window)
if demo_x < main_x + main_width or demo_y != main_y:
    fail("the demo printer window is at %d,%d, not beside the main window at %d,%d (%d wide)" %
         (demo_x, demo_y, main_x, main_y, main_width))
print("demo folder %s; main window %s, demo printer window %s" % (demo_folder, main_window,
                                                                  demo_window), flush=True)

# Add the PDF through the file dialog: type its path into the file name box and press Enter. A
# slow machine may still be settling the dialog's focus when the keys arrive, so the box is
# clicked first, and the keys are sent again (over what was typed) while the dialog stays open.
click("Add files", "push button")
dialog = x_window("Add files")
xdotool("windowfocus", "--sync", dialog)
for attempt in range(5):
    click("File name:", "text")
    xdotool("key", "ctrl+a")
    xdotool("type", "--delay", "5", pdf)
    xdotool("key", "Return")
    closed = time.monotonic() + 15
    while time.monotonic() < closed and find("Add files", "dialog"):
        time.sleep(0.2)
    if not find("Add files", "dialog"):
        break
wait_for(lambda: find(re.compile(r"Print preview for label.pdf · 1")), "the added page's preview")
print("added " + pdf, flush=True)

# The Printer page: search and choose the virtual Low Energy printer.
click(re.compile(r"Printer, .*"), "push button")
click(re.compile(r"Search|Find my printer"), "push button")
printer = wait_for(lambda: find(re.compile(r"ITPP130B.*")), "the virtual printer in the list")
click(printer.name)
wait_for(lambda: find(re.compile(r"Printer, Ready.*"), "push button"), "the printer chosen")
print("chose " + printer.name, flush=True)

# Back on the Print page: two copies, then print.
click("Print", "push button")
click("Copies", "spin box")
xdotool("key", "ctrl+a")
xdotool("type", "2")
xdotool("key", "Tab")
click("Print 2 labels", "push button")

# The virtual Low Energy printer takes its paced writes in real time: slow under load.
# The program names each file on standard error once it is written.
printed = [os.path.join(demo_folder, "ITPP130B-%03d.png" % n) for n in (1, 2)]
wait_for(lambda: all("Pellora demo: " + path in open(stderr_path).read() for path in printed),
         "two printed labels", 240)
print("printed " + " ".join(printed), flush=True)

# What the virtual printer printed against the page's preview, rendered from the same file.
previews = os.path.join(out, "preview")
subprocess.run([cli, "render", "--out", previews, pdf], check=True, capture_output=True)
for path in printed:
    problem = same_dots(os.path.join(previews, "001.png"), path)
    if problem:
        fail("%s does not show the page's dots: %s" % (path, problem))
print("both printed labels show the page's dots", flush=True)

# The demo printer window lists both, newest on top.
items = wait_for(lambda: [node.name for node in visible_nodes()
                          if node.name.startswith("Label ") and node.role == "list item"] or None,
                 "the labels in the demo printer window")
pattern = re.compile(r"Label (\d+), MUNBYN ITPP130B, printed at \d\d:\d\d:\d\d")
numbers = [int(pattern.fullmatch(name).group(1)) for name in items if pattern.fullmatch(name)]
if numbers[:2] != [2, 1]:
    fail("the demo printer window lists %s" % items)
print("the demo printer window lists: " + "; ".join(items), flush=True)

# Every page in both themes, and the demo printer window.
pages = [("print", "Print"), ("printer", re.compile(r"Printer, .*")), ("settings", "Settings")]
for scheme, value in (("light", 2), ("dark", 1)):
    theme(value)
    # The new palette reaches every widget on the next turns of the program's loop.
    time.sleep(1.0)
    for file_name, navigation in pages:
        click(navigation, "push button")
        shoot("%s-%s.png" % (file_name, scheme), main_window)
    shoot("demo-printer-%s.png" % scheme, demo_window)
click("Print", "push button")
print("screenshots in " + out, flush=True)


# --- keyboard only ----------------------------------------------------------------------------

def focused():
    for node in visible_nodes():
        if node.focused:
            return node
    return None


def key(*names):
    for name in names:
        xdotool("key", "--window", main_window, name)
        time.sleep(0.3)


def tab_to(name, limit=80):
    """Presses Tab until the control named `name` has the keyboard focus. The accessibility tree
    tells of a focus change a moment after it happened, so each stop is looked at a few times."""
    for _ in range(limit):
        for _ in range(3):
            node = focused()
            if node and node.name == name:
                return node
            time.sleep(0.15)
        key("Tab")
    fail("Tab never reached " + name)


def question():
    return find("Check the paper first", "dialog")


def printer_status():
    node = find(re.compile(r"Printer, .*"), "push button", enabled=False)
    return node.name if node else ""


xdotool("windowfocus", "--sync", main_window)
# Ctrl+O opens the file dialog; Escape closes it with nothing picked.
key("ctrl+o")
wait_for(lambda: find("Add files", "dialog"), "the file dialog from Ctrl+O")
xdotool("key", "Escape")
wait_for(lambda: not find("Add files", "dialog"), "the file dialog closed by Escape")
xdotool("windowfocus", "--sync", main_window)
# Ctrl+P prints; Tab reaches "Stop printing" and Space stops the run: the run is interrupted.
key("ctrl+p")
wait_for(lambda: find("Stop printing", "push button"), "the run started by Ctrl+P")
tab_to("Stop printing")
key("space")
wait_for(lambda: "Last label didn\u2019t print" in printer_status(), "the stopped run", 120)
print("Ctrl+P printed, Space on Stop printing stopped it", flush=True)

# Ctrl+P again asks first. The question keeps the keyboard: Tab goes round its two buttons, and
# Ctrl+O and Ctrl+P wait for the answer.
key("ctrl+p")
wait_for(question, "the question after the interrupted run")
for _ in range(5):
    key("Tab")
    node = focused()
    if not node or node.name not in ("Send selected labels", "Go back"):
        fail("Tab left the question for %s" % (node.name if node else "nothing"))
key("ctrl+o", "ctrl+p")
time.sleep(1.0)
if find("Add files", "dialog"):
    fail("Ctrl+O opened the file dialog under the question")
dialogs = [node for node in visible_nodes() if node.role == "dialog"]
if len(dialogs) != 1:
    fail("%d questions are open" % len(dialogs))
theme(2)
time.sleep(1.0)
shoot("question-light.png", main_window)
theme(1)
time.sleep(1.0)
shoot("question-dark.png", main_window)
theme(2)
# Escape answers "Go back": nothing prints.
key("Escape")
wait_for(lambda: not question(), "the question closed by Escape")
time.sleep(1.0)
if "Printing" in printer_status():
    fail("Escape printed")
# Asked again, Enter sends the whole selected batch again.
key("ctrl+p")
wait_for(question, "the question again")
key("Return")
wait_for(lambda: not question(), "the question answered by Enter")
wait_for(lambda: "Printing" in printer_status(), "the run started by Enter")
wait_for(lambda: "Ready" in printer_status(), "the run finished", 240)
time.sleep(0.5)
# The focus is back on the print button, not on the first tile.
after_run = wait_for(lambda: (lambda node: node if node and node.name.startswith("Print ") and
                              node.role == "push button" else None)(focused()),
                     "the focus back on the print button after the run", 10)
print("after the run the focus is on " + after_run.name, flush=True)
print("the question: Tab stays inside, shortcuts wait, Escape goes back, Enter sends", flush=True)

# Space on a navigation entry switches the page.
tab_to("Settings")
key("space")
wait_for(lambda: find("Darkness"), "the Settings page from the keyboard")
print("Space on Settings shows the Settings page", flush=True)


# --- the mouse wheel --------------------------------------------------------------------------

def wheel_over(node, notches=3):
    x, y = node.centre()
    xdotool("mousemove", str(x), str(y))
    for _ in range(notches):
        xdotool("click", "5")
        time.sleep(0.2)
    time.sleep(0.5)


darkness = wait_for(lambda: find(re.compile(r"\d+ of 15 .*")), "the darkness subtitle")
before = darkness.name
for control in ("Label size", "Darkness"):
    node = find(control, "combo box") or find(control, "slider")
    if node:
        wheel_over(node)
if not find(before):
    fail("the wheel changed the darkness: %s" % before)
click(re.compile(r"Printer, .*"), "push button")
model = wait_for(lambda: find("MUNBYN ITPP130B", "combo box"), "the printer model list")
wheel_over(model)
if not find("MUNBYN ITPP130B", "combo box") or "Ready" not in printer_status():
    fail("the wheel over the model list changed the model (%s)" % printer_status())
print("the wheel over the lists and slider changed nothing", flush=True)

# The narrow window: the navigation pane shrinks to its toggle.
xdotool("windowsize", "--sync", main_window, "760", "640")
time.sleep(1.0)
shoot("pane-minimal.png", main_window)
xdotool("windowsize", "--sync", main_window, "1280", "720")
click("Print", "push button")
print("PASS: driven end to end", flush=True)
