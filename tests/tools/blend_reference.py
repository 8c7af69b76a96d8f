#!/usr/bin/python3
"""Prints blend-mode results of an independent implementation (psd-tools), for the layer
merge tests.

For every mode named on the command line and every pair of a backdrop colour and a layer
colour in a fixed set (8-bit, red, green, blue), prints one line:
    MODE BR BG BB SR SG SB R G B
where R G B is the blended colour of an opaque layer over an opaque backdrop, rounded to 8 bits.
Exit status 1 when psd-tools is missing.
"""
import sys

try:
    import numpy as np
    from psd_tools.composite import blend
except ImportError:
    sys.exit(1)

levels = [0, 1, 51, 64, 127, 128, 129, 191, 204, 254, 255]
rng = np.random.RandomState(7)
pairs = [((a, b, c), (c, a, b)) for a in levels for b in (0, 128, 255) for c in (64, 255)]
for _ in range(200):
    pairs.append((tuple(rng.randint(0, 256, 3)), tuple(rng.randint(0, 256, 3))))
Cb = np.array([p[0] for p in pairs], dtype=np.float64).reshape(-1, 1, 3) / 255.0
Cs = np.array([p[1] for p in pairs], dtype=np.float64).reshape(-1, 1, 3) / 255.0

for mode in sys.argv[1:]:
    out = getattr(blend, mode)(Cb, Cs)
    out = np.clip(np.round(np.asarray(out, dtype=np.float64) * 255.0), 0, 255).astype(int)
    out = out.reshape(-1, 3)
    for (b, s), r in zip(pairs, out):
        print(mode, *[int(v) for v in b], *[int(v) for v in s], *[int(v) for v in r])
