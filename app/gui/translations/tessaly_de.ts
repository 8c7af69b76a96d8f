<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="de">
<context>
    <name>DescriptorText</name>
    <message>
        <source>Format der Originaldatei (keine Änderung)</source>
        <translation>Format der Originaldatei (keine Änderung)</translation>
    </message>
    <message>
        <source>JPEG (JPG- oder JPEG-Dateien)</source>
        <translation>JPEG (JPG- oder JPEG-Dateien)</translation>
    </message>
    <message>
        <source>BMP/RLE (Bitmap Dateien)</source>
        <translation>BMP/RLE (Bitmap Dateien)</translation>
    </message>
    <message>
        <source>GIF (Graphics Interchange Format)</source>
        <translation>GIF (Graphics Interchange Format)</translation>
    </message>
    <message>
        <source>PCX (Picture exchange)</source>
        <translation>PCX (Picture exchange)</translation>
    </message>
    <message>
        <source>PNG (Portable Network Graphics)</source>
        <translation>PNG (Portable Network Graphics)</translation>
    </message>
    <message>
        <source>TGA (Targa Image File)</source>
        <translation>TGA (Targa Image File)</translation>
    </message>
    <message>
        <source>TIFF (Tagged Image File Format)</source>
        <translation>TIFF (Tagged Image File Format)</translation>
    </message>
    <message>
        <source>JPEG2000 </source>
        <translation>JPEG2000 </translation>
    </message>
    <message>
        <source>ICO (Icon-Dateien)</source>
        <translation>ICO (Icon-Dateien)</translation>
    </message>
    <message>
        <source>WBMP (Wireless Bitmap)</source>
        <translation>WBMP (Wireless Bitmap)</translation>
    </message>
    <message>
        <source>PS (PostScript Format)</source>
        <translation>PS (PostScript Format)</translation>
    </message>
    <message>
        <source>PDF (PDF Dateien)</source>
        <translation>PDF (PDF Dateien)</translation>
    </message>
    <message>
        <source>SVG (Scalable Vector Graphics)</source>
        <translation>SVG (Scalable Vector Graphics)</translation>
    </message>
    <message>
        <source>PSD (Photoshop Format)</source>
        <translation>PSD (Photoshop Format)</translation>
    </message>
    <message>
        <source>HDP (HD Photo File, Microsoft)</source>
        <translation>HDP (HD Photo File, Microsoft)</translation>
    </message>
    <message>
        <source>WebP</source>
        <translation>WebP</translation>
    </message>
    <message>
        <source>JPEG XL</source>
        <translation>JPEG XL</translation>
    </message>
    <message>
        <source>AVIF</source>
        <translation>AVIF</translation>
    </message>
    <message>
        <source>HEIC</source>
        <translation>HEIC</translation>
    </message>
    <message>
        <source>Kompression</source>
        <translation>Kompression</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Zeilensprung</source>
        <translation>Zeilensprung</translation>
    </message>
    <message>
        <source>Qualität</source>
        <translation>Qualität</translation>
    </message>
    <message>
        <source>Progressiv</source>
        <translation>Progressiv</translation>
    </message>
    <message>
        <source>Optimierte Huffman-Tabellen</source>
        <translation>Optimierte Huffman-Tabellen</translation>
    </message>
    <message>
        <source>Farbunterabtastung</source>
        <translation>Farbunterabtastung</translation>
    </message>
    <message>
        <source>Rate</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>1 bis 100 wie bei JPEG; 0 nimmt die Distanz</source>
        <translation>1 bis 100 wie bei JPEG; 0 nimmt die Distanz</translation>
    </message>
    <message>
        <source>Distanz</source>
        <translation>Distanz</translation>
    </message>
    <message>
        <source>0 (verlustfrei) bis 25; 1 sieht aus wie das Original</source>
        <translation>0 (verlustfrei) bis 25; 1 sieht aus wie das Original</translation>
    </message>
    <message>
        <source>Aufwand</source>
        <translation>Aufwand</translation>
    </message>
    <message>
        <source>1 (schnell) bis 9 (klein)</source>
        <translation>1 (schnell) bis 9 (klein)</translation>
    </message>
    <message>
        <source>Verlustfrei</source>
        <translation>Verlustfrei</translation>
    </message>
    <message>
        <source>0 (klein) bis 100</source>
        <translation>0 (klein) bis 100</translation>
    </message>
    <message>
        <source>Geschwindigkeit</source>
        <translation>Geschwindigkeit</translation>
    </message>
    <message>
        <source>0 (langsam, klein) bis 9 (schnell)</source>
        <translation>0 (langsam, klein) bis 9 (schnell)</translation>
    </message>
    <message>
        <source>Farbauflösung</source>
        <translation>Farbauflösung</translation>
    </message>
    <message>
        <source>420: halbe Breite und Höhe, 422: halbe Breite, 444: volle</source>
        <translation>420: halbe Breite und Höhe, 422: halbe Breite, 444: volle</translation>
    </message>
    <message>
        <source>Bits je Farbwert</source>
        <translation>Bits je Farbwert</translation>
    </message>
    <message>
        <source>JPEG verlustfrei übernehmen</source>
        <translation>JPEG verlustfrei übernehmen</translation>
    </message>
    <message>
        <source>Unveränderte JPEG-Bilder werden ohne Verlust umgepackt</source>
        <translation>Unveränderte JPEG-Bilder werden ohne Verlust umgepackt</translation>
    </message>
    <message>
        <source>Papierformat</source>
        <translation>Papierformat</translation>
    </message>
    <message>
        <source>Seitenrand</source>
        <translation>Seitenrand</translation>
    </message>
    <message>
        <source>Kompressionsstufe</source>
        <translation>Kompressionsstufe</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Bildformat</source>
        <translation>Bildformat</translation>
    </message>
    <message>
        <source>RLE-Kompression</source>
        <translation>RLE-Kompression</translation>
    </message>
    <message>
        <source>JPEG-Qualität</source>
        <translation>JPEG-Qualität</translation>
    </message>
    <message>
        <source>Deflate-Stufe</source>
        <translation>Deflate-Stufe</translation>
    </message>
    <message>
        <source>0 = am schnellsten, 1 = Standard, 2 = am kleinsten</source>
        <translation>0 = am schnellsten, 1 = Standard, 2 = am kleinsten</translation>
    </message>
    <message>
        <source>Echtfarben (24 Bit)</source>
        <translation>Echtfarben (24 Bit)</translation>
    </message>
    <message>
        <source>Echtfarben mit Transparenz (32 Bit)</source>
        <translation>Echtfarben mit Transparenz (32 Bit)</translation>
    </message>
    <message>
        <source>256 Farben (8 Bit)</source>
        <translation>256 Farben (8 Bit)</translation>
    </message>
    <message>
        <source>16 Farben (4 Bit)</source>
        <translation>16 Farben (4 Bit)</translation>
    </message>
    <message>
        <source>Schwarzweiß (1 Bit)</source>
        <translation>Schwarzweiß (1 Bit)</translation>
    </message>
    <message>
        <source>hoch (4:2:0)</source>
        <translation>hoch (4:2:0)</translation>
    </message>
    <message>
        <source>mittel (4:2:2)</source>
        <translation>mittel (4:2:2)</translation>
    </message>
    <message>
        <source>keine (4:4:4)</source>
        <translation>keine (4:4:4)</translation>
    </message>
    <message>
        <source>keine</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>RLE</source>
        <translation>RLE</translation>
    </message>
    <message>
        <source>Windows 3</source>
        <translation>Windows 3</translation>
    </message>
    <message>
        <source>OS/2 1</source>
        <translation>OS/2 1</translation>
    </message>
    <message>
        <source>OS/2 2</source>
        <translation>OS/2 2</translation>
    </message>
    <message>
        <source>keiner</source>
        <translation>keiner</translation>
    </message>
    <message>
        <source>Sub</source>
        <translation>Sub</translation>
    </message>
    <message>
        <source>Up</source>
        <translation>Up</translation>
    </message>
    <message>
        <source>Average</source>
        <translation>Average</translation>
    </message>
    <message>
        <source>Paeth</source>
        <translation>Paeth</translation>
    </message>
    <message>
        <source>alle (je Zeile der beste)</source>
        <translation>alle (je Zeile der beste)</translation>
    </message>
    <message>
        <source>CCITT Huffman (1D)</source>
        <translation>CCITT Huffman (1D)</translation>
    </message>
    <message>
        <source>CCITT Gruppe 3 (1D)</source>
        <translation>CCITT Gruppe 3 (1D)</translation>
    </message>
    <message>
        <source>CCITT Gruppe 3 (2D)</source>
        <translation>CCITT Gruppe 3 (2D)</translation>
    </message>
    <message>
        <source>CCITT Gruppe 4</source>
        <translation>CCITT Gruppe 4</translation>
    </message>
    <message>
        <source>LZW</source>
        <translation>LZW</translation>
    </message>
    <message>
        <source>JPEG (alte Form)</source>
        <translation>JPEG (alte Form)</translation>
    </message>
    <message>
        <source>JPEG</source>
        <translation>JPEG</translation>
    </message>
    <message>
        <source>PackBits</source>
        <translation>PackBits</translation>
    </message>
    <message>
        <source>ZIP (Deflate)</source>
        <translation>ZIP (Deflate)</translation>
    </message>
    <message>
        <source>Deflate</source>
        <translation>Deflate</translation>
    </message>
    <message>
        <source>wie das Bild</source>
        <translation>wie das Bild</translation>
    </message>
    <message>
        <source>unbekannt</source>
        <translation>unbekannt</translation>
    </message>
    <message>
        <source>0 (klein) bis 1 (verlustfrei)</source>
        <translation>0 (klein) bis 1 (verlustfrei)</translation>
    </message>
</context>
<context>
    <name>tessaly::TForm1</name>
    <message>
        <source>Datei</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Schnell verkleinern (JPEG beim Laden verkleinern)</source>
        <translation>Schnell verkleinern (JPEG beim Laden verkleinern)</translation>
    </message>
    <message>
        <source>Beenden</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Hilfe</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Über Tessaly</source>
        <translation>Über Tessaly</translation>
    </message>
    <message>
        <source>Sprache</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>Bitte wählen Sie die gewünschten Bilder</source>
        <translation>Bitte wählen Sie die gewünschten Bilder</translation>
    </message>
    <message>
        <source>alle wählen</source>
        <translation>alle wählen</translation>
    </message>
    <message>
        <source>keinen wählen</source>
        <translation>keinen wählen</translation>
    </message>
    <message>
        <source>&gt;&gt;Weiter</source>
        <translation>&gt;&gt;Weiter</translation>
    </message>
    <message>
        <source>Datei speichern als</source>
        <translation>Datei speichern als</translation>
    </message>
    <message>
        <source>Speicheroptionen</source>
        <translation>Speicheroptionen</translation>
    </message>
    <message>
        <source>Abmessungen anpassen</source>
        <translation>Abmessungen anpassen</translation>
    </message>
    <message>
        <source>Maximale Breite</source>
        <translation>Maximale Breite</translation>
    </message>
    <message>
        <source>Maximale Höhe</source>
        <translation>Maximale Höhe</translation>
    </message>
    <message>
        <source>kleinere Bilder vergrößern</source>
        <translation>kleinere Bilder vergrößern</translation>
    </message>
    <message>
        <source>größere Bilder verkleinern</source>
        <translation>größere Bilder verkleinern</translation>
    </message>
    <message>
        <source>Seitenverhältnisse beibehalten</source>
        <translation>Seitenverhältnisse beibehalten</translation>
    </message>
    <message>
        <source>sonstiges</source>
        <translation>sonstiges</translation>
    </message>
    <message>
        <source>Graustufen</source>
        <translation>Graustufen</translation>
    </message>
    <message>
        <source>Sepia</source>
        <translation>Sepia</translation>
    </message>
    <message>
        <source>Negativ</source>
        <translation>Negativ</translation>
    </message>
    <message>
        <source>Bilder nach EXIF drehen</source>
        <translation>Bilder nach EXIF drehen</translation>
    </message>
    <message>
        <source>&lt;&lt; zurück</source>
        <translation>&lt;&lt; zurück</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Grund</source>
        <translation>Grund</translation>
    </message>
    <message>
        <source>Quelle</source>
        <translation>Quelle</translation>
    </message>
    <message>
        <source>Gespeichert</source>
        <translation>Gespeichert</translation>
    </message>
    <message>
        <source>Weitere Dateien bearbeiten</source>
        <translation>Weitere Dateien bearbeiten</translation>
    </message>
    <message>
        <source>Programm beenden</source>
        <translation>Programm beenden</translation>
    </message>
    <message>
        <source>Abbruch</source>
        <translation>Abbruch</translation>
    </message>
    <message>
        <source>%1 Bilder ändern</source>
        <translation>%1 Bilder ändern</translation>
    </message>
    <message>
        <source>Bilder ändern</source>
        <translation>Bilder ändern</translation>
    </message>
    <message>
        <source>Bitte wählen Sie die gewünschten Bilder (%1 gewählt)</source>
        <translation>Bitte wählen Sie die gewünschten Bilder (%1 gewählt)</translation>
    </message>
    <message>
        <source>Tessaly %1

Bilder stapelweise verkleinern, vergrößern und umwandeln.</source>
        <translation>Tessaly %1

Bilder stapelweise verkleinern, vergrößern und umwandeln.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; ist kein gültiger ganzzahliger Wert</source>
        <translation>&apos;%1&apos; ist kein gültiger ganzzahliger Wert</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>ok</translation>
    </message>
    <message>
        <source>übersprungen, Datei vorhanden</source>
        <translation>übersprungen, Datei vorhanden</translation>
    </message>
    <message>
        <source>übersprungen, größer als das Original</source>
        <translation>übersprungen, größer als das Original</translation>
    </message>
    <message>
        <source>Fehler Dateizugriff: %1</source>
        <translation>Fehler Dateizugriff: %1</translation>
    </message>
    <message>
        <source>Fehler beim Speichern: %1</source>
        <translation>Fehler beim Speichern: %1</translation>
    </message>
    <message>
        <source>gespeichert als %1</source>
        <translation>gespeichert als %1</translation>
    </message>
    <message>
        <source>Quelle: %1</source>
        <translation>Quelle: %1</translation>
    </message>
    <message>
        <source>Gespeichert: %1</source>
        <translation>Gespeichert: %1</translation>
    </message>
    <message>
        <source>Verarbeitung abgebrochen</source>
        <translation>Verarbeitung abgebrochen</translation>
    </message>
    <message>
        <source>Unterordner einbeziehen (beim Ablegen von Ordnern)</source>
        <translation>Unterordner einbeziehen (beim Ablegen von Ordnern)</translation>
    </message>
    <message>
        <source>Ordner öffnen</source>
        <translation>Ordner öffnen</translation>
    </message>
    <message>
        <source>Ausgabeordner: %1</source>
        <translation>Ausgabeordner: %1</translation>
    </message>
    <message>
        <source>Bitte wählen Sie zuerst mindestens ein Bild aus.</source>
        <translation>Bitte wählen Sie zuerst mindestens ein Bild aus.</translation>
    </message>
    <message>
        <source>%1: keine Datei auf diesem Rechner</source>
        <translation>%1: keine Datei auf diesem Rechner</translation>
    </message>
    <message>
        <source>%1: nicht vorhanden</source>
        <translation>%1: nicht vorhanden</translation>
    </message>
    <message>
        <source>%1: keine lesbaren Bilder im Ordner</source>
        <translation>%1: keine lesbaren Bilder im Ordner</translation>
    </message>
    <message>
        <source>%1: keine gewöhnliche Datei</source>
        <translation>%1: keine gewöhnliche Datei</translation>
    </message>
    <message>
        <source>%1: kein Bild, das Tessaly lesen kann</source>
        <translation>%1: kein Bild, das Tessaly lesen kann</translation>
    </message>
    <message>
        <source>Nicht hinzugefügt:</source>
        <translation>Nicht hinzugefügt:</translation>
    </message>
    <message>
        <source>Ordner</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>Bilder im Ordner</source>
        <translation>Bilder im Ordner</translation>
    </message>
    <message>
        <source>Ergebnis je Datei</source>
        <translation>Ergebnis je Datei</translation>
    </message>
</context>
<context>
    <name>tessaly::TOutputFolderDialog</name>
    <message>
        <source>Ausgabeordner wählen</source>
        <translation>Ausgabeordner wählen</translation>
    </message>
    <message>
        <source>Der Ordner %1 kann nicht angelegt werden.</source>
        <translation>Der Ordner %1 kann nicht angelegt werden.</translation>
    </message>
</context>
<context>
    <name>tessaly::TSaveOptionsDialog</name>
    <message>
        <source>Speicheroptionen</source>
        <translation>Speicheroptionen</translation>
    </message>
    <message>
        <source>wie die Quelldatei</source>
        <translation>wie die Quelldatei</translation>
    </message>
    <message>
        <source>Farbtiefe:</source>
        <translation>Farbtiefe:</translation>
    </message>
    <message>
        <source>Dieses Format hat keine Optionen.</source>
        <translation>Dieses Format hat keine Optionen.</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Abbrechen</translation>
    </message>
</context>
<context>
    <name>tessaly::TSliderEdit</name>
    <message>
        <source>Schieberegler</source>
        <translation>Schieberegler</translation>
    </message>
</context>
<context>
    <name>tessaly::TWorkingPicture</name>
    <message>
        <source>Die Datei %1 kann nicht gelesen werden</source>
        <translation>Die Datei %1 kann nicht gelesen werden</translation>
    </message>
</context>
<context>
    <name>tessaly::VisualStyle</name>
    <message>
        <source>Der Stil der Anwendung kann nicht geladen werden.</source>
        <translation>Der Stil der Anwendung kann nicht geladen werden.</translation>
    </message>
</context>
</TS>
