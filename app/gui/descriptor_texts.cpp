#include "app/gui/descriptor_texts.h"

#include <QCoreApplication>

namespace tessaly {

namespace {

// Every text of the descriptors that the window shows. A descriptor text missing here shows
// in German whatever the language; the GUI tests find such a text.
const char* const kTexts[] = {
    // the output list
    QT_TRANSLATE_NOOP("DescriptorText", "Format der Originaldatei (keine Änderung)"),
    QT_TRANSLATE_NOOP("DescriptorText", "JPEG (JPG- oder JPEG-Dateien)"),
    QT_TRANSLATE_NOOP("DescriptorText", "BMP/RLE (Bitmap Dateien)"),
    QT_TRANSLATE_NOOP("DescriptorText", "GIF (Graphics Interchange Format)"),
    QT_TRANSLATE_NOOP("DescriptorText", "PCX (Picture exchange)"),
    QT_TRANSLATE_NOOP("DescriptorText", "PNG (Portable Network Graphics)"),
    QT_TRANSLATE_NOOP("DescriptorText", "TGA (Targa Image File)"),
    QT_TRANSLATE_NOOP("DescriptorText", "TIFF (Tagged Image File Format)"),
    QT_TRANSLATE_NOOP("DescriptorText", "JPEG2000 "),
    QT_TRANSLATE_NOOP("DescriptorText", "ICO (Icon-Dateien)"),
    QT_TRANSLATE_NOOP("DescriptorText", "WBMP (Wireless Bitmap)"),
    QT_TRANSLATE_NOOP("DescriptorText", "PS (PostScript Format)"),
    QT_TRANSLATE_NOOP("DescriptorText", "PDF (PDF Dateien)"),
    QT_TRANSLATE_NOOP("DescriptorText", "SVG (Scalable Vector Graphics)"),
    QT_TRANSLATE_NOOP("DescriptorText", "PSD (Photoshop Format)"),
    QT_TRANSLATE_NOOP("DescriptorText", "HDP (HD Photo File, Microsoft)"),
    QT_TRANSLATE_NOOP("DescriptorText", "WebP"),
    QT_TRANSLATE_NOOP("DescriptorText", "JPEG XL"),
    // option captions and tool tips
    QT_TRANSLATE_NOOP("DescriptorText", "Kompression"),
    QT_TRANSLATE_NOOP("DescriptorText", "Version"),
    QT_TRANSLATE_NOOP("DescriptorText", "Zeilensprung"),
    QT_TRANSLATE_NOOP("DescriptorText", "Qualität"),
    QT_TRANSLATE_NOOP("DescriptorText", "Progressiv"),
    QT_TRANSLATE_NOOP("DescriptorText", "Optimierte Huffman-Tabellen"),
    QT_TRANSLATE_NOOP("DescriptorText", "Farbunterabtastung"),
    QT_TRANSLATE_NOOP("DescriptorText", "Rate"),
    QT_TRANSLATE_NOOP("DescriptorText", "1 bis 100 wie bei JPEG; 0 nimmt die Distanz"),
    QT_TRANSLATE_NOOP("DescriptorText", "Distanz"),
    QT_TRANSLATE_NOOP("DescriptorText", "0 (verlustfrei) bis 25; 1 sieht aus wie das Original"),
    QT_TRANSLATE_NOOP("DescriptorText", "Aufwand"),
    QT_TRANSLATE_NOOP("DescriptorText", "1 (schnell) bis 9 (klein)"),
    QT_TRANSLATE_NOOP("DescriptorText", "Verlustfrei"),
    QT_TRANSLATE_NOOP("DescriptorText", "JPEG verlustfrei übernehmen"),
    QT_TRANSLATE_NOOP("DescriptorText", "Unveränderte JPEG-Bilder werden ohne Verlust umgepackt"),
    QT_TRANSLATE_NOOP("DescriptorText", "Papierformat"),
    QT_TRANSLATE_NOOP("DescriptorText", "Seitenrand"),
    QT_TRANSLATE_NOOP("DescriptorText", "Kompressionsstufe"),
    QT_TRANSLATE_NOOP("DescriptorText", "Filter"),
    QT_TRANSLATE_NOOP("DescriptorText", "Bildformat"),
    QT_TRANSLATE_NOOP("DescriptorText", "RLE-Kompression"),
    QT_TRANSLATE_NOOP("DescriptorText", "JPEG-Qualität"),
    QT_TRANSLATE_NOOP("DescriptorText", "Deflate-Stufe"),
    QT_TRANSLATE_NOOP("DescriptorText", "0 = am schnellsten, 1 = Standard, 2 = am kleinsten"),
    // colour depths
    QT_TRANSLATE_NOOP("DescriptorText", "Echtfarben (24 Bit)"),
    QT_TRANSLATE_NOOP("DescriptorText", "Echtfarben mit Transparenz (32 Bit)"),
    QT_TRANSLATE_NOOP("DescriptorText", "256 Farben (8 Bit)"),
    QT_TRANSLATE_NOOP("DescriptorText", "16 Farben (4 Bit)"),
    QT_TRANSLATE_NOOP("DescriptorText", "Schwarzweiß (1 Bit)"),
};

}  // namespace

QString DescriptorText(std::string_view German) {
    const QByteArray key(German.data(), qsizetype(German.size()));
    return QCoreApplication::translate("DescriptorText", key.constData());
}

QStringList ListedDescriptorTexts() {
    QStringList out;
    for (const char* t : kTexts) out << QString::fromUtf8(t);
    return out;
}

}  // namespace tessaly
