#!/usr/bin/env python3
"""Runs the local Kestrova platform emulator; see README.md ("Platform emulator")."""

import os
import sys

# Everything the emulator writes goes to its data folder: no byte-code beside the sources.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emulator.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
