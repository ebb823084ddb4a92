#!/usr/bin/env python3
"""Writes the program icon as PNG files at the desktop's usual sizes, for the .deb:
<dir>/<size>x<size>/apps/vpn-lindra.png for each size (the hicolor theme's layout).

The picture is the one of the Windows icon (src/app/resources/make_app_icon.py), drawn by its own
code, so that both systems show the same icon from one source. Run by the build:
    make_icons.py <make_app_icon.py> <dir> <size>...
"""

import importlib.util
import os
import sys


def main(drawing, directory, sizes):
    spec = importlib.util.spec_from_file_location("make_app_icon", drawing)
    icon = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(icon)
    for size in sizes:
        folder = os.path.join(directory, f"{size}x{size}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "vpn-lindra.png"), "wb") as out:
            out.write(icon.png(size, icon.render(size)))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], [int(size) for size in sys.argv[3:]])
