"""The Trimosaic engine on numpy arrays: Delaunay mosaics of flat-coloured
triangles, each the average colour of the picture under it.

Pictures are H×W×3 uint8 RGB arrays (or picture file names, read with
pixcodec.load); points are N×2 integer arrays of x, y pixel positions, row 0
at the top. Results are the same bytes as the editor and trimosaic --render
give. Every triangulation, fill and placement releases the GIL.
"""

import pixcodec as _pixcodec  # noqa: F401  (file names are read through it)

from ._trimosaic import Change, Model, auto_place, render, replay, save_svg, triangulate

__all__ = ["Change", "Model", "auto_place", "render", "replay", "save_svg", "triangulate"]
