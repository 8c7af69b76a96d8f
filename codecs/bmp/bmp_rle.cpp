#include "codecs/bmp/bmp_rle.h"

#include <algorithm>

namespace tessaly::bmp {
namespace {

// Emits the pending pixels d[s..e) in groups of at most 255: one pixel as a one-pixel run,
// two as two runs (RLE8) or one coded pair (RLE4), three or more as an absolute group padded
// to an even number of bytes.
void Flush(const uint8_t* d, size_t s, size_t e, bool Rle4, std::vector<uint8_t>& Out) {
    while (s < e) {
        const size_t n = std::min<size_t>(e - s, 255);
        if (n == 1) {
            Out.push_back(1);
            Out.push_back(Rle4 ? uint8_t(d[s] << 4) : d[s]);
        } else if (n == 2) {
            if (Rle4) {
                Out.push_back(2);
                Out.push_back(uint8_t((d[s] << 4) | (d[s + 1] & 0x0F)));
            } else {
                Out.insert(Out.end(), {1, d[s], 1, d[s + 1]});
            }
        } else {
            Out.push_back(0);
            Out.push_back(uint8_t(n));
            size_t bytes;
            if (Rle4) {
                bytes = (n + 1) / 2;
                for (size_t i = 0; i < n; i += 2) {
                    const uint8_t lo = i + 1 < n ? (d[s + i + 1] & 0x0F) : 0;
                    Out.push_back(uint8_t((d[s + i] << 4) | lo));
                }
            } else {
                bytes = n;
                Out.insert(Out.end(), d + s, d + s + n);
            }
            if (bytes & 1) Out.push_back(0);
        }
        s += n;
    }
}

size_t EncodeRow(std::span<const uint8_t> Row, bool Rle4, std::vector<uint8_t>& Out) {
    const size_t start = Out.size();
    const uint8_t* d = Row.data();
    const size_t w = Row.size();
    size_t s = 0, p = 0;
    while (p < w) {
        if (p - s > 255) {
            Flush(d, s, p, Rle4, Out);
            s = p;
        }
        if (p + 1 < w && d[p] == d[p + 1]) {
            Flush(d, s, p, Rle4, Out);
            size_t i = p + 2;
            while (i < w && d[i] == d[p] && i - p < 255) ++i;
            Out.push_back(uint8_t(i - p));
            Out.push_back(Rle4 ? uint8_t((d[p] << 4) | (d[p] & 0x0F)) : d[p]);
            s = p = i;
        } else {
            ++p;
        }
    }
    Flush(d, s, p, Rle4, Out);
    Out.push_back(0);
    Out.push_back(0);
    return Out.size() - start;
}

// The decoder's position and the row being filled.
class TRLEDecoder {
  public:
    TRLEDecoder(bool Rle4, int Width, int Height, const TRLERowFunc& OnRow)
        : fRle4(Rle4), fWidth(Width), fHeight(Height), fOnRow(OnRow), fRow(size_t(Width), 0) {}

    void Put(uint8_t Index) {
        if (fX < fWidth) {
            fRow[size_t(fX++)] = Index;
        } else if (!fRle4) {
            fRow[size_t(fWidth) - 1] = Index;  // RLE8: the last value given for the row wins
        }
    }
    // Delivers the current row and moves Rows further down; false when no row is left.
    bool NextRows(int Rows) {
        Emit();
        for (int i = 1; i < Rows && fY < fHeight; ++i) Emit();
        return fY < fHeight;
    }
    // False when the delta leaves the picture.
    bool MoveRight(int Dx) {
        fX += Dx;
        return fX <= fWidth;
    }
    int X() const { return fX; }
    int Width() const { return fWidth; }
    void ResetX() { fX = 0; }
    bool Done() const { return fY >= fHeight; }
    int Y() const { return fY; }
    // Delivers the row in progress and every row not reached.
    void Finish() {
        while (fY < fHeight) Emit();
    }

  private:
    void Emit() {
        fOnRow(fY, fRow.data());
        std::fill(fRow.begin(), fRow.end(), 0);
        ++fY;
    }

    bool fRle4;
    int fWidth, fHeight;
    const TRLERowFunc& fOnRow;
    std::vector<uint8_t> fRow;
    int fX = 0, fY = 0;
};

TRLEResult Decode(std::span<const uint8_t> Block, bool Rle4, int Width, int Height,
                  const TRLERowFunc& OnRow, const TRLELineFunc& OnLine) {
    if (Width <= 0 || Height <= 0) return TRLEResult::Done;
    TRLEDecoder dec(Rle4, Width, Height, OnRow);
    const uint8_t* p = Block.data();
    const uint8_t* const end = p + Block.size();
    bool ended = false;  // by the end-of-bitmap code or after the last row
    while (end - p >= 2 && !dec.Done()) {
        const uint8_t n = p[0], v = p[1];
        p += 2;
        if (n > 0) {
            for (int i = 0; i < n; ++i) dec.Put(Rle4 ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v);
        } else if (v == 0) {  // end of line
            const bool more = dec.NextRows(1);
            dec.ResetX();
            if (!OnLine(dec.Y())) return TRLEResult::Aborted;
            if (!more) {
                ended = true;
                break;
            }
        } else if (v == 1) {  // end of bitmap
            ended = true;
            break;
        } else if (v == 2) {  // delta: right dx, down dy
            if (end - p < 2) break;
            const int dx = p[0], dy = p[1];
            p += 2;
            if (!dec.MoveRight(dx) || dec.Y() + dy >= Height) return TRLEResult::Corrupt;
            if (dy > 0) dec.NextRows(dy);
        } else {  // absolute group of v pixels, padded to an even number of bytes
            const size_t bytes = Rle4 ? (size_t(v) + 1) / 2 : v;
            if (size_t(end - p) < bytes || dec.X() + v > dec.Width()) return TRLEResult::Corrupt;
            for (int i = 0; i < v; ++i)
                dec.Put(Rle4 ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i]);
            p += std::min<size_t>(bytes + (bytes & 1), size_t(end - p));
        }
    }
    ended = ended || dec.Done();
    dec.Finish();
    return ended ? TRLEResult::Done : TRLEResult::RanOut;
}

}  // namespace

size_t EncodeRLE8Row(std::span<const uint8_t> Row, std::vector<uint8_t>& Out) {
    return EncodeRow(Row, false, Out);
}
size_t EncodeRLE4Row(std::span<const uint8_t> Row, std::vector<uint8_t>& Out) {
    return EncodeRow(Row, true, Out);
}

TRLEResult DecodeRLE8(std::span<const uint8_t> Block, int Width, int Height,
                      const TRLERowFunc& OnRow, const TRLELineFunc& OnLine) {
    return Decode(Block, false, Width, Height, OnRow, OnLine);
}
TRLEResult DecodeRLE4(std::span<const uint8_t> Block, int Width, int Height,
                      const TRLERowFunc& OnRow, const TRLELineFunc& OnLine) {
    return Decode(Block, true, Width, Height, OnRow, OnLine);
}

}  // namespace tessaly::bmp
