/*
 * Writes layers, or a single bitmap, as SVG text in which each picture is first encoded in a
 * raster format and embedded as a Base64 data URI on an image element. IEWriteSVG turns either the
 * attached layer view (more than one layer) or the bitmap into TIESVGLayer entries and hands them
 * to IEWriteSVGLayers. That function picks the inner format once, asks LayerElement for each
 * visible, non-mask layer, and assembles the whole document in memory before writing it. Opacity
 * attributes come from IESVGOpacityText, and borders are drawn as rectangles that share the
 * picture's box.
 */
#include "codecs/svg/svg_codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/layers.h"
#include "io/codec_table.h"
#include "io/picture_io.h"
#include "io/registry.h"

namespace tessaly {

namespace {

constexpr const char* kComment = "<!-- Created with Tessaly 1.1 - https://tessaly.example/ -->";

// Base64 (RFC 4648, "=" padding) in lines of 76 characters separated by carriage return and
// line feed.
std::string Base64Lines(const std::vector<uint8_t>& Data) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The capacity is only an estimate: four characters per three bytes, plus room for the line
    // breaks.
    out.reserve(Data.size() / 3 * 4 * 78 / 76 + 8);
    int column = 0;
    auto put = [&](char c) {
        // The break is added before the 77th character of a line, so the output never ends with a
        // carriage return and line feed.
        if (column == 76) {
            out += "\r\n";
            column = 0;
        }
        out += c;
        ++column;
    };
    size_t i = 0;
    // Each full group of three bytes becomes four characters. For example, 4D 61 6E gives 010011
    // 010110 000101 101110, which is "TWFu".
    for (; i + 3 <= Data.size(); i += 3) {
        const uint32_t v = uint32_t(Data[i]) << 16 | uint32_t(Data[i + 1]) << 8 | Data[i + 2];
        for (int s = 18; s >= 0; s -= 6) put(kAlphabet[(v >> s) & 63]);
    }
    // One leftover byte gives two characters and "==". Two leftover bytes give three characters
    // and "=".
    if (i < Data.size()) {
        const bool two = i + 1 < Data.size();
        const uint32_t v = uint32_t(Data[i]) << 16 | (two ? uint32_t(Data[i + 1]) << 8 : 0);
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(two ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    return out;
}

// Gives "none" for no colour, otherwise upper-case hex. For example, r 255, g 128, b 0 gives
// "#FF8000".
std::string ColourText(const std::optional<TRGB>& Colour) {
    if (!Colour) return "none";
    char buf[8];
    std::snprintf(buf, sizeof(buf), "#%02X%02X%02X", Colour->r, Colour->g, Colour->b);
    return buf;
}

// The format the picture is embedded in: SVG itself (which would embed itself without end),
// the page documents PostScript and PDF (which no SVG viewer draws as an image: the page would
// stay empty) and types that cannot be written here take PNG.
int InnerFileType(int Requested) {
    if (Requested == ioSVG || Requested == ioPS || Requested == ioPDF) return ioPNG;
    const TIECodecEntry* codec = IEFindCodec(Requested);
    TIEFileFormatInfo info;
    // PNG is also the fallback when the type has no codec, no writer, or no format info.
    if (!codec || !codec->Write || !IEFileFormatGetInfo(Requested, info)) return ioPNG;
    return Requested;
}

// The image element (and its frame) of one layer; false after IEFail when the picture cannot
// be encoded. Element stays empty for a picture of width or height 1 or less.
bool LayerElement(TIESVGLayer& Layer, int FileType, TProgressRec& Progress, std::string& Element) {
    Element.clear();
    TIEBitmap& bitmap = *Layer.Bitmap;
    if (bitmap.Width() <= 1 || bitmap.Height() <= 1) return true;

    TPictureIO io(bitmap);
    TIEMemoryStream encoded;
    // The picture is encoded into memory. A failure passes on the encoder's abort reason when it
    // has one.
    if (!io.SaveStreamType(encoded, FileType))
        return IEFail(Progress, "SVG: the embedded picture could not be written",
                      io.AbortReason().empty() ? "" : ": ", io.AbortReason());
    TIEFileFormatInfo info;
    IEFileFormatGetInfo(FileType, info);

    std::string extra;
    if (Layer.Rotate != 0) {
        // The angle is negated, and rotation is about the layer's centre using integer halves. For
        // example, PosX 10 and Width 101 give a centre x of 60.
        const int64_t degrees = -int64_t(std::nearbyint(Layer.Rotate));  // halves to even
        extra += " transform=\"rotate(" + std::to_string(degrees) + " " +
                 std::to_string(Layer.PosX + Layer.Width / 2) + " " +
                 std::to_string(Layer.PosY + Layer.Height / 2) + ")\"";
    }
    // The opacity attribute is left out for a fully opaque layer.
    if (Layer.Transparency != 255)
        extra += "  opacity=\"" + IESVGOpacityText(Layer.Transparency) + "\"";

    const std::string box = "x=\"" + std::to_string(Layer.PosX) + "px\" y=\"" +
                            std::to_string(Layer.PosY) + "px\" width=\"" +
                            std::to_string(Layer.Width) + "px\" height=\"" +
                            std::to_string(Layer.Height) + "px\"";
    // The data URI's media type is the inner format's SuitableExtension.
    Element = "<image " + box + " xlink:href=\"data:image/" + info.SuitableExtension + ";base64," +
              Base64Lines(encoded.Data()) + "\"" + extra + " />";
    // The frame reuses the box and the transform/opacity attributes, so it turns and fades with
    // the picture.
    if (Layer.BorderWidth != 0 && Layer.BorderColor)
        Element += "<rect " + box + " stroke=\"" + ColourText(Layer.BorderColor) +
                   "\" stroke-width=\"" + std::to_string(Layer.BorderWidth) + "px\" fill=\"none\"" +
                   extra + " />";
    return true;
}

}  // namespace

// Output has at most two significant decimals, truncated, with trailing zeros removed. For 128,
// the digits are 5 then 0, giving "0.5". For 3, they are 0, 1, 1, giving "0.011". 255 gives "1"
// and 0 gives "0".
std::string IESVGOpacityText(int Transparency) {
    // Exact long division of Transparency / 255: no floating-point digits to cut wrongly.
    Transparency = std::clamp(Transparency, 0, 255);
    std::string text = std::to_string(Transparency / 255);
    int remainder = Transparency % 255;
    std::string decimals;
    int significant = 0;
    while (remainder != 0 && significant < 2) {
        remainder *= 10;
        const int digit = remainder / 255;
        remainder %= 255;
        decimals += char('0' + digit);
        if (digit != 0 || significant > 0) ++significant;
    }
    while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
    if (!decimals.empty()) text += "." + decimals;
    return text;
}

bool IEWriteSVGLayers(TIEStream& Stream, std::vector<TIESVGLayer>& Layers, int Left, int Top,
                      int Width, int Height, const TIOParams& Params, TProgressRec& Progress) {
    // The inner format is chosen once for all layers.
    const int fileType = InnerFileType(Params.SVG_ImageCompression);
    std::vector<std::string> elements;
    // There is one progress step per layer, including layers that are skipped.
    Progress.Begin(int64_t(Layers.size()));
    for (TIESVGLayer& layer : Layers) {
        if (Progress.Aborting) return false;
        if (layer.Visible && !layer.IsMask && layer.Bitmap) {
            std::string element;
            // The inner save reports its own progress and failure on a record of its own.
            bool innerAborting = false;
            TProgressRec inner(innerAborting);
            if (!LayerElement(layer, fileType, inner, element))
                return IEFail(Progress, inner.AbortReason);
            if (!element.empty()) elements.push_back(std::move(element));
        }
        Progress.Step();
    }
    // If every layer was hidden, a mask, or too small, no document is written.
    if (elements.empty())
        return IEFail(Progress, "SVG: no picture larger than 1 x 1 pixel to write");

    // The viewBox starts at Left, Top, so layers at negative positions stay inside the drawing.
    std::string text = "<svg width=\"" + std::to_string(Width) + "px\" height=\"" +
                       std::to_string(Height) + "px\" viewBox=\"" + std::to_string(Left) + " " +
                       std::to_string(Top) + " " + std::to_string(Width) + " " +
                       std::to_string(Height) +
                       "\" version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" "
                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\">\r\n";
    text += kComment;
    text += "\r\n";
    for (const std::string& e : elements) text += e + "\r\n";
    text += "</svg>\r\n";
    Stream.WriteBuffer(text.data(), text.size());
    return true;
}

bool IEWriteSVG(TIEStream& Stream, TIEBitmap& Bitmap, TIOParams& Params, TProgressRec& Progress) {
    std::vector<TIESVGLayer> layers;
    const TIELayerList* view = Params.AttachedLayers();
    // A view with one layer or none falls through to the plain-bitmap path below.
    if (view && view->Count() > 1) {
        // Every layer of the view; the drawing is the rectangle that holds them all.
        const TIELayerRect box = view->Bounds(false);
        for (int i = 0; i < view->Count(); ++i) {
            const TIELayer& l = (*view)[i];
            TIESVGLayer s;
            s.Bitmap = const_cast<TIEBitmap*>(&l.Bitmap());
            s.PosX = l.PosX, s.PosY = l.PosY;
            s.Width = l.Width(), s.Height = l.Height();
            s.BorderWidth = l.BorderWidth;
            s.BorderColor = l.BorderColor;
            s.Rotate = l.Rotate;
            // The effective transparency of the layer becomes the opacity.
            s.Transparency = l.EffectiveTransparency();
            s.Visible = l.Visible;
            s.IsMask = l.IsMask;
            layers.push_back(s);
        }
        return IEWriteSVGLayers(Stream, layers, box.Left, box.Top, box.Width(), box.Height(),
                                Params, Progress);
    }
    if (Bitmap.IsEmpty()) return IEFail(Progress, "SVG: empty picture");
    // The single layer keeps its default position, rotation, border and opacity. Only its picture
    // and size are set.
    layers.resize(1);
    layers[0].Bitmap = &Bitmap;
    layers[0].Width = Bitmap.Width();
    layers[0].Height = Bitmap.Height();
    return IEWriteSVGLayers(Stream, layers, 0, 0, Bitmap.Width(), Bitmap.Height(), Params,
                            Progress);
}

}  // namespace tessaly
