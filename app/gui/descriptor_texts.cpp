/*
 * Holds the German texts of the format descriptors in tables marked with QT_TRANSLATE_NOOP, which
 * marks a text for lupdate and leaves the plain string in place. Their translations are looked up
 * at run time under the context "DescriptorText". kTexts is only read by ListedDescriptorTexts.
 * kValueCaptions maps the names of enumeration values to their captions. ValueCaption and
 * HasValueCaption search that table in order for the exact name. DescriptorText passes any German
 * text through QCoreApplication::translate, so a caption found in the table is translated by the
 * same route as every other descriptor text.
 */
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
    QT_TRANSLATE_NOOP("DescriptorText", "AVIF"),
    QT_TRANSLATE_NOOP("DescriptorText", "HEIC"),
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
    QT_TRANSLATE_NOOP("DescriptorText", "0 (klein) bis 100"),
    QT_TRANSLATE_NOOP("DescriptorText", "Geschwindigkeit"),
    QT_TRANSLATE_NOOP("DescriptorText", "0 (langsam, klein) bis 9 (schnell)"),
    QT_TRANSLATE_NOOP("DescriptorText", "Farbauflösung"),
    QT_TRANSLATE_NOOP("DescriptorText", "420: halbe Breite und Höhe, 422: halbe Breite, 444: volle"),
    QT_TRANSLATE_NOOP("DescriptorText", "Bits je Farbwert"),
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
    // HD Photo
    QT_TRANSLATE_NOOP("DescriptorText", "0 (klein) bis 1 (verlustfrei)"),
    // why the system refused an output (WriteFailureReason in app/batch/output_file.cpp)
    QT_TRANSLATE_NOOP("DescriptorText", "kein Platz auf dem Datenträger"),
    QT_TRANSLATE_NOOP("DescriptorText", "Speicherkontingent erschöpft"),
    QT_TRANSLATE_NOOP("DescriptorText", "Datei zu groß für das Dateisystem"),
    QT_TRANSLATE_NOOP("DescriptorText", "Ein-/Ausgabefehler"),
    QT_TRANSLATE_NOOP("DescriptorText", "Datenträger nur lesbar"),
    QT_TRANSLATE_NOOP("DescriptorText", "keine Schreibrechte"),
    QT_TRANSLATE_NOOP("DescriptorText", "Ordner nicht vorhanden"),
};

// The captions of the enumeration values the save options offer, by the value's name as the
// I/O parameters spell it. A value missing here shows by its name; the GUI tests find it.
struct TValueCaption {
    // The name exactly as the I/O parameters spell it; it is compared by content with ==, so case
    // matters.
    const char* Value;
    // The German caption that is handed to DescriptorText. The paper sizes carry no translate
    // mark, so lupdate does not list them, yet they still pass through translate when looked up
    // and come back as written when the catalogue has no entry.
    const char* Caption;
};
// Searched from the top, and the first entry with a matching name wins. Several values can share
// one caption, such as "keine" or "RLE", without any conflict, because the search goes by the
// value's name and never by the caption. A repeated name would hide its later entry.
const TValueCaption kValueCaptions[] = {
    // JPEG chroma: sampled at half width and height, at half width, at full size
    {"ioJPEG_HIGH", QT_TRANSLATE_NOOP("DescriptorText", "hoch (4:2:0)")},
    {"ioJPEG_MEDIUM", QT_TRANSLATE_NOOP("DescriptorText", "mittel (4:2:2)")},
    {"ioJPEG_NONE", QT_TRANSLATE_NOOP("DescriptorText", "keine (4:4:4)")},
    {"ioBMP_UNCOMPRESSED", QT_TRANSLATE_NOOP("DescriptorText", "keine")},
    {"ioBMP_RLE", QT_TRANSLATE_NOOP("DescriptorText", "RLE")},
    {"ioBMP_BM3", QT_TRANSLATE_NOOP("DescriptorText", "Windows 3")},
    {"ioBMP_BMOS2V1", QT_TRANSLATE_NOOP("DescriptorText", "OS/2 1")},
    {"ioBMP_BMOS2V2", QT_TRANSLATE_NOOP("DescriptorText", "OS/2 2")},
    {"ioPCX_UNCOMPRESSED", QT_TRANSLATE_NOOP("DescriptorText", "keine")},
    {"ioPCX_RLE", QT_TRANSLATE_NOOP("DescriptorText", "RLE")},
    {"ioPNG_FILTER_NONE", QT_TRANSLATE_NOOP("DescriptorText", "keiner")},
    {"ioPNG_FILTER_SUB", QT_TRANSLATE_NOOP("DescriptorText", "Sub")},
    {"ioPNG_FILTER_UP", QT_TRANSLATE_NOOP("DescriptorText", "Up")},
    {"ioPNG_FILTER_AVG", QT_TRANSLATE_NOOP("DescriptorText", "Average")},
    {"ioPNG_FILTER_PAETH", QT_TRANSLATE_NOOP("DescriptorText", "Paeth")},
    {"ioPNG_FILTER_ALL", QT_TRANSLATE_NOOP("DescriptorText", "alle (je Zeile der beste)")},
    {"ioTIFF_UNCOMPRESSED", QT_TRANSLATE_NOOP("DescriptorText", "keine")},
    {"ioTIFF_CCITT1D", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Huffman (1D)")},
    {"ioTIFF_G3FAX1D", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Gruppe 3 (1D)")},
    {"ioTIFF_G3FAX2D", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Gruppe 3 (2D)")},
    {"ioTIFF_G4FAX", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Gruppe 4")},
    {"ioTIFF_LZW", QT_TRANSLATE_NOOP("DescriptorText", "LZW")},
    {"ioTIFF_OLDJPEG", QT_TRANSLATE_NOOP("DescriptorText", "JPEG (alte Form)")},
    {"ioTIFF_JPEG", QT_TRANSLATE_NOOP("DescriptorText", "JPEG")},
    {"ioTIFF_PACKBITS", QT_TRANSLATE_NOOP("DescriptorText", "PackBits")},
    {"ioTIFF_ZIP", QT_TRANSLATE_NOOP("DescriptorText", "ZIP (Deflate)")},
    {"ioTIFF_DEFLATE", QT_TRANSLATE_NOOP("DescriptorText", "Deflate")},
    {"ioPS_RLE", QT_TRANSLATE_NOOP("DescriptorText", "RLE")},
    {"ioPS_G4FAX", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Gruppe 4")},
    {"ioPS_G3FAX2D", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Gruppe 3 (2D)")},
    {"ioPS_JPEG", QT_TRANSLATE_NOOP("DescriptorText", "JPEG")},
    {"ioPDF_UNCOMPRESSED", QT_TRANSLATE_NOOP("DescriptorText", "keine")},
    {"ioPDF_RLE", QT_TRANSLATE_NOOP("DescriptorText", "RLE")},
    {"ioPDF_G4FAX", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Gruppe 4")},
    {"ioPDF_G3FAX2D", QT_TRANSLATE_NOOP("DescriptorText", "CCITT Gruppe 3 (2D)")},
    {"ioPDF_JPEG", QT_TRANSLATE_NOOP("DescriptorText", "JPEG")},
    {"ioPDF_LZW", QT_TRANSLATE_NOOP("DescriptorText", "LZW")},
    // paper sizes of PostScript and PDF
    {"iepA0", "A0"},
    {"iepA1", "A1"},
    {"iepA2", "A2"},
    {"iepA3", "A3"},
    {"iepA4", "A4"},
    {"iepA5", "A5"},
    {"iepA6", "A6"},
    {"iepB5", "B5"},
    {"iepLetter", "Letter"},
    {"iepLegal", "Legal"},
    {"iepLedger", "Ledger"},
    {"iepTabloid", "Tabloid"},
    {"iepAuto", QT_TRANSLATE_NOOP("DescriptorText", "wie das Bild")},
    {"iepUnknown", QT_TRANSLATE_NOOP("DescriptorText", "unbekannt")},
};

}  // namespace

// Example: "ioTIFF_LZW" is found, and its caption "LZW" goes through the catalogue. A name that is
// not in the table comes back as the name itself, read as UTF-8, so the option still shows
// something readable.
QString ValueCaption(std::string_view Name) {
    // A std::string_view compared with a const char* compares the characters, not the pointers.
    for (const TValueCaption& v : kValueCaptions)
        if (Name == v.Value) return DescriptorText(v.Caption);
    // The view does not need to end in a null character, so its length is passed explicitly.
    return QString::fromUtf8(Name.data(), qsizetype(Name.size()));
}

// The same search as ValueCaption, without the translation. It tells a value that has a caption
// apart from one that would only show its name.
bool HasValueCaption(std::string_view Name) {
    for (const TValueCaption& v : kValueCaptions)
        if (Name == v.Value) return true;
    return false;
}

// Works for any German text, not only for those listed in kTexts. A text the catalogue lacks comes
// back unchanged.
QString DescriptorText(std::string_view German) {
    // translate takes a char pointer that ends in a null character. The QByteArray copy supplies
    // that terminator, which a string_view may lack.
    const QByteArray key(German.data(), qsizetype(German.size()));
    // The German source text is the key in the catalogue. Without an entry, Qt returns the key
    // itself, so an untranslated text shows in German.
    return QCoreApplication::translate("DescriptorText", key.constData());
}

// Returns only the texts of kTexts, in their order. The captions of kValueCaptions are not part of
// it.
QStringList ListedDescriptorTexts() {
    QStringList out;
    // Each text is read as UTF-8, so umlauts such as the one in "Qualität" come through as
    // characters, not bytes.
    for (const char* t : kTexts) out << QString::fromUtf8(t);
    return out;
}

}  // namespace tessaly
