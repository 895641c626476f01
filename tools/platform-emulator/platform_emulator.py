#!/usr/bin/env python3
"""Runs the local Kestrova platform emulator; see README.md ("Platform emulator")."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from emulator.main import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
