#!/usr/bin/env python3
"""Prints "left top right bottom" of the frame that holds an X window, in screen pixels: the
window's ancestor just below the root (the window manager's frame, decorations included), or
the window itself when nothing reparents it. Uses libX11 alone, which xdotool brings."""
import ctypes
import sys

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
Window = ctypes.c_ulong
x11.XQueryTree.argtypes = [ctypes.c_void_p, Window, ctypes.POINTER(Window), ctypes.POINTER(Window),
                           ctypes.POINTER(ctypes.POINTER(Window)), ctypes.POINTER(ctypes.c_uint)]
x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, Window, ctypes.c_void_p]
x11.XFree.argtypes = [ctypes.c_void_p]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("cannot open the display")
window = Window(int(sys.argv[1], 0))
for _ in range(32):  # a frame is a few levels deep at most
    root, parent, children, count = Window(), Window(), ctypes.POINTER(Window)(), ctypes.c_uint()
    if not x11.XQueryTree(display, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        sys.exit("XQueryTree failed")
    if children:
        x11.XFree(children)
    if parent.value == root.value:
        break
    window = parent
# XWindowAttributes begins with x, y, width, height and border_width as ints; x and y of a child
# of the root are screen coordinates.
attributes = (ctypes.c_int * 64)()
if not x11.XGetWindowAttributes(display, window, attributes):
    sys.exit("XGetWindowAttributes failed")
x, y, width, height, border = attributes[:5]
print(x, y, x + width + 2 * border, y + height + 2 * border)
