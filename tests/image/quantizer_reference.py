"""Plain reference model of the two palette reductions (neural network and box split),
written directly from the algorithm's description and independent of the C++ code. It gives
the golden values of the quantizer tests (ReductionsMatchTheReferenceModel):

    python3 quantizer_reference.py neural|box WIDTH HEIGHT COLOURS

prints FNV-1a hashes of the palette (red, green, blue of each of the COLOURS entries, entries
not filled being 0) and of every pixel's index in row order, for the test picture below."""
import sys


def picture(w, h):
    pix = []
    for y in range(h):
        for x in range(w):
            r = (x * 7 + y * 3 + ((x * y) % 5) * 20) % 256
            g = ((x * 3 + y * 9) ^ ((x + 2 * y) % 16)) % 256
            b = (x * y + 2 * x + 5 * y) % 256
            pix.append((r, g, b))
    return pix


def sampling(pixels):
    if pixels < 2000:
        return 1
    return min(max(round((pixels * 13 - 26000) / 148000 + 2), 1), 30)


def tdiv(a, b):
    q = abs(a) // b
    return q if a >= 0 else -q


def radpower(alpha, rad):
    return [alpha * (((rad * rad - k * k) * 256) // (rad * rad)) for k in range(rad)] if rad else []


def neural(pix, w, h, n):
    s = sampling(w * h)
    net = [[i * 4096 // n, i * 4096 // n, i * 4096 // n, 0] for i in range(n)]
    freq = [65536 // n] * n
    bias = [0] * n
    pixels = w * h
    nbytes = pixels * 3
    step = 499 if nbytes % 499 else 491 if nbytes % 491 else 487 if nbytes % 487 else 503
    alphadec = 30 + (s - 1) // 3
    samples = nbytes // (3 * s)
    delta = max(samples // 100, 1)
    alpha = 1024
    radius = (n // 8) * 64
    rad = radius // 64 if radius >= 128 else 0
    rp = radpower(alpha, rad)
    pos = 0
    for i in range(1, samples + 1):
        r0, g0, b0 = pix[pos]
        b, g, r = b0 * 16, g0 * 16, r0 * 16
        best = win = -1
        bestd = windist = None
        for k in range(n):
            d = abs(net[k][0] - b) + abs(net[k][1] - g) + abs(net[k][2] - r)
            bd = d - (bias[k] >> 12)
            if bestd is None or d < bestd:
                bestd, best = d, k
            if windist is None or bd < windist:
                windist, win = bd, k
            f = freq[k] // 1024
            freq[k] -= f
            bias[k] += f * 1024
        freq[best] += 64
        bias[best] -= 65536
        for c, x in ((0, b), (1, g), (2, r)):
            net[win][c] -= tdiv(alpha * (net[win][c] - x), 1024)
        if rad >= 2:
            for k in range(1, rad):
                for j in (win + k, win - k):
                    if 0 <= j < n:
                        for c, x in ((0, b), (1, g), (2, r)):
                            net[j][c] -= tdiv(rp[k] * (net[j][c] - x), 262144)
        pos += step
        while pos >= pixels:
            pos -= pixels
        if i % delta == 0:
            alpha -= alpha // alphadec
            radius -= radius // 30
            rad = radius // 64 if radius >= 128 else 0
            rp = radpower(alpha, rad)
    for i in range(n):
        for c in range(3):
            net[i][c] = min((net[i][c] + 8) // 16, 255)
        net[i][3] = i
    palette = [(nn[2], nn[1], nn[0]) for nn in net]  # r, g, b
    order = [list(nn) for nn in net]
    prev = start = 0
    index = [0] * 256
    for i in range(n):
        small = i
        for j in range(i + 1, n):
            if order[j][1] < order[small][1]:
                small = j
        order[i], order[small] = order[small], order[i]
        v = order[i][1]
        if v != prev:
            index[prev] = (start + i) // 2
            for t in range(prev + 1, v):
                index[t] = i
            prev, start = v, i
    index[prev] = (start + n - 1) // 2
    for t in range(prev + 1, 256):
        index[t] = n - 1

    def lookup(r, g, b):
        bestd, res = 1000, -1
        i = index[g]
        j = i - 1
        up, down = True, True
        while (up and i < n) or (down and j >= 0):
            if up and i < n:
                p = order[i]
                if abs(p[1] - g) >= bestd:
                    up = False
                else:
                    i += 1
                    d = abs(p[1] - g) + abs(p[0] - b) + abs(p[2] - r)
                    if d < bestd:
                        bestd, res = d, p[3]
            if down and j >= 0:
                p = order[j]
                if abs(p[1] - g) >= bestd:
                    down = False
                else:
                    j -= 1
                    d = abs(p[1] - g) + abs(p[0] - b) + abs(p[2] - r)
                    if d < bestd:
                        bestd, res = d, p[3]
        return res

    return palette, [lookup(*p) for p in pix]


NOSPLIT = 17523.6


def boxsplit(pix, w, h, n):
    pixels = w * h
    hist = [0] * 32768
    for r, g, b in pix:
        hist[(r // 8) * 1024 + (g // 8) * 32 + b // 8] += 1

    def chan(lo, hi):
        hs = [[0] * 32 for _ in range(3)]
        for r in range(lo[0], hi[0]):
            for g in range(lo[1], hi[1]):
                for b in range(lo[2], hi[2]):
                    v = hist[r * 1024 + g * 32 + b]
                    hs[0][r] += v
                    hs[1][g] += v
                    hs[2][b] += v
        return hs

    def finish(box):
        lo, hi, hs, cnt = box['lo'], box['hi'], box['h'], box['n']
        err = 0.0
        box['m'] = [0.0] * 3
        for c in range(3):
            if cnt == 0:
                continue
            m = sum(hs[c][j] * j for j in range(lo[c], hi[c])) / cnt
            box['m'][c] = m
            err += sum(hs[c][j] * j * j for j in range(lo[c], hi[c])) - m * m * cnt
        box['e'] = err / pixels if cnt else 0.0

    def shrink(box):
        for c in range(3):
            occupied = [j for j in range(box['lo'][c], box['hi'][c]) if box['h'][c][j]]
            box['lo'][c], box['hi'][c] = occupied[0], occupied[-1] + 1

    def split(box, c):
        lo, hi = box['lo'][c], box['hi'][c]
        if hi == lo + 1:
            return None
        m, N, hs = box['m'][c], box['n'], box['h'][c]
        f, g = round((m + lo) / 2), round((m + hi) / 2)
        S = sum(hs[lo:f])
        T = 0.0
        best, bu, bs = -1.0, None, None
        for u in range(f, g + 1):
            S += hs[u]
            if S == N:
                break
            T += u * hs[u] / N
            score = S / (N - S) * ((m - T) * (m - T))
            if score > best:
                best, bu, bs = score, u, S
        if bu is None or bs == 0 or bs == N:
            return None
        lower = {'lo': list(box['lo']), 'hi': list(box['hi'])}
        lower['hi'][c] = bu + 1
        lower['h'] = chan(lower['lo'], lower['hi'])
        lower['n'] = sum(lower['h'][0])
        upper = {'lo': list(box['lo']), 'hi': list(box['hi'])}
        upper['lo'][c] = bu + 1
        upper['h'] = [[box['h'][k][j] - lower['h'][k][j] for j in range(32)] for k in range(3)]
        upper['n'] = N - lower['n']
        for half in (lower, upper):
            shrink(half)
            finish(half)
        return lower, upper

    first = {'lo': [0, 0, 0], 'hi': [32, 32, 32]}
    first['h'] = chan(first['lo'], first['hi'])
    first['n'] = pixels
    finish(first)
    boxes = [first]
    while len(boxes) < n:
        pick = None
        for i, bx in enumerate(boxes):
            if bx['e'] > 0 and (pick is None or bx['e'] > boxes[pick]['e']):
                pick = i
        if pick is None:
            break
        halves = [split(boxes[pick], c) for c in range(3)]
        sums = [h_[0]['e'] + h_[1]['e'] if h_ else NOSPLIT for h_ in halves]
        if sums[0] < NOSPLIT and sums[0] <= sums[1] and sums[0] <= sums[2]:
            c = 0
        elif sums[1] < NOSPLIT and sums[1] <= sums[0] and sums[1] <= sums[2]:
            c = 1
        elif sums[2] < NOSPLIT:
            c = 2
        else:
            boxes[pick]['e'] = 0.0
            continue
        boxes[pick] = halves[c][0]
        boxes.append(halves[c][1])
    palette = [tuple(round(bx['m'][c]) * 8 for c in range(3)) for bx in boxes]
    table = [0] * 32768
    for i, bx in enumerate(boxes):
        for r in range(bx['lo'][0], bx['hi'][0]):
            for g in range(bx['lo'][1], bx['hi'][1]):
                for b in range(bx['lo'][2], bx['hi'][2]):
                    table[r * 1024 + g * 32 + b] = i
    return palette, [table[(r // 8) * 1024 + (g // 8) * 32 + b // 8] for r, g, b in pix]


def fnv(values):
    hsh = 2166136261
    for v in values:
        hsh = ((hsh ^ v) * 16777619) & 0xFFFFFFFF
    return hsh


if __name__ == '__main__':
    method, w, h, n = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    pix = picture(w, h)
    pal, idx = (neural if method == 'neural' else boxsplit)(pix, w, h, n)
    print(len(set(pix)), 'distinct colours')
    print('palette', ', '.join('{%d, %d, %d}' % p for p in pal))
    pal = pal + [(0, 0, 0)] * (n - len(pal))
    print('palette fnv', hex(fnv([c for p in pal for c in p])), 'index fnv', hex(fnv(idx)))
