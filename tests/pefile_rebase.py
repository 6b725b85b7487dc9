#!/usr/bin/python3
"""Rebases a PE32 file with pefile for each given base: writes <outdir>/<base>.bin."""
import os
import sys

try:
    import pefile
except ImportError:
    sys.stderr.write("python3-pefile is not installed (apt-get install python3-pefile); "
                     "the PE32 comparison needs it\n")
    sys.exit(2)


def main():
    source, outdir, bases = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(source, "rb") as f:
        data = f.read()
    for text in bases:
        pe = pefile.PE(data=data)
        pe.relocate_image(int(text, 16))
        with open(os.path.join(outdir, text + ".bin"), "wb") as f:
            f.write(pe.write())


if __name__ == "__main__":
    main()
