#!/usr/bin/env python3
"""Every include of the project's code runs down its folder order:

    platform < core < codecs < formats < tiles < views < annotations < graph < dialogs < app

A file may include files of its own folder and of the folders before it,
never of a folder after it (platform/gui is part of platform). Lists every
include that runs up and fails when there is one.

    check_include_order.py [project folder]
    check_include_order.py --self-test
"""

import os
import re
import sys
import tempfile

ORDER = ["platform", "core", "codecs", "formats", "tiles",
         "views", "annotations", "graph", "dialogs", "app"]
RANK = {folder: rank for rank, folder in enumerate(ORDER)}
SOURCE_ENDINGS = (".h", ".hpp", ".inl", ".c", ".cpp")
INCLUDE = re.compile(r'\s*#\s*include\s*["<]([^">]+)[">]')


def target_folder(root, including_file, name):
    """The top folder of the project file an include names, or None when it
    names none (a system or toolkit header)."""
    candidates = [name, os.path.join(os.path.dirname(including_file), name)]
    for candidate in candidates:
        path = os.path.normpath(candidate)
        if not path.startswith("..") and os.path.isfile(os.path.join(root, path)):
            return path.split(os.sep)[0]
    return None


def upward_includes(root):
    found = []
    for folder in ORDER:
        for directory, subfolders, files in os.walk(os.path.join(root, folder)):
            subfolders.sort()
            for file_name in sorted(files):
                if not file_name.endswith(SOURCE_ENDINGS):
                    continue
                relative = os.path.relpath(os.path.join(directory, file_name), root)
                with open(os.path.join(root, relative), errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = target_folder(root, relative, match.group(1))
                        if target in RANK and RANK[target] > RANK[folder]:
                            found.append(f"{relative}:{number}: includes {match.group(1)} "
                                         f"({target}/ lies above {folder}/)")
    return found


def check(root):
    missing = [folder for folder in ORDER if not os.path.isdir(os.path.join(root, folder))]
    if missing:
        print(f"not the project folder: {root} has no {', '.join(missing)}")
        return 2
    found = upward_includes(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} includes run up the order {' < '.join(ORDER)}")
        return 1
    print(f"every include runs down the order {' < '.join(ORDER)}")
    return 0


def self_test():
    """The check on a small tree: it must find exactly the upward includes."""
    files = {
        "views/View.h": '#include "core/Thing.h"\n#include "views/Other.h"\n#include <vector>\n',
        "views/Other.h": "",
        "views/Up.cpp": '#include "app/Store.h"\n',
        "views/Relative.cpp": '#include "../dialogs/Filter.h"\n',
        "platform/gui/Seam.cpp": '#include "views/View.h"\n',
        "platform/gui/Near.h": '#include "Seam.h"\n',
        "core/Thing.h": '#include "platform/gui/Near.h"\n',
        "app/Store.h": '#include "views/View.h"\n#include "dialogs/Filter.h"\n',
        "dialogs/Filter.h": '  #  include <app/Store.h>\n',
    }
    expected = {"views/Up.cpp:1", "views/Relative.cpp:1", "platform/gui/Seam.cpp:1", "dialogs/Filter.h:1"}
    with tempfile.TemporaryDirectory() as root:
        for folder in ORDER:
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        for name, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(name)), exist_ok=True)
            with open(os.path.join(root, name), "w") as out:
                out.write(text)
        found = {line.split(": ")[0] for line in upward_includes(root)}
        if found != expected or check(root) != 1:
            print(f"self-test: found {sorted(found)}, expected {sorted(expected)}")
            return 1
        if check(os.path.join(root, "views")) != 2:
            print("self-test: a folder that is not the project passed")
            return 1
    print("self-test passed")
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    sys.exit(check(sys.argv[1] if len(sys.argv) > 1 else "."))
