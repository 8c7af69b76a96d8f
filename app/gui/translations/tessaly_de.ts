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
    <message>
        <source>kein Platz auf dem Datenträger</source>
        <translation>kein Platz auf dem Datenträger</translation>
    </message>
    <message>
        <source>Speicherkontingent erschöpft</source>
        <translation>Speicherkontingent erschöpft</translation>
    </message>
    <message>
        <source>Datei zu groß für das Dateisystem</source>
        <translation>Datei zu groß für das Dateisystem</translation>
    </message>
    <message>
        <source>Ein-/Ausgabefehler</source>
        <translation>Ein-/Ausgabefehler</translation>
    </message>
    <message>
        <source>Datenträger nur lesbar</source>
        <translation>Datenträger nur lesbar</translation>
    </message>
    <message>
        <source>keine Schreibrechte</source>
        <translation>keine Schreibrechte</translation>
    </message>
    <message>
        <source>Ordner nicht vorhanden</source>
        <translation>Ordner nicht vorhanden</translation>
    </message>
</context>
<context>
    <name>tessaly::TForm1</name>
    <message>
        <source>Datei</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Über Tessaly</source>
        <translation>Über Tessaly</translation>
    </message>
    <message>
        <source>Bitte wählen Sie die gewünschten Bilder</source>
        <translation>Bitte wählen Sie die gewünschten Bilder</translation>
    </message>
    <message>
        <source>Datei speichern als</source>
        <translation>Datei speichern als</translation>
    </message>
    <message>
        <source>Abmessungen anpassen</source>
        <translation>Abmessungen anpassen</translation>
    </message>
    <message>
        <source>sonstiges</source>
        <translation>sonstiges</translation>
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
    <message>
        <source>&amp;Datei</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Schnell verkleinern (JPEG beim Laden verkleinern)</source>
        <translation>&amp;Schnell verkleinern (JPEG beim Laden verkleinern)</translation>
    </message>
    <message>
        <source>&amp;Unterordner einbeziehen (beim Ablegen von Ordnern)</source>
        <translation>&amp;Unterordner einbeziehen (beim Ablegen von Ordnern)</translation>
    </message>
    <message>
        <source>&amp;Beenden</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Hilfe</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;Über Tessaly</source>
        <translation>&amp;Über Tessaly</translation>
    </message>
    <message>
        <source>&amp;Sprache</source>
        <translation>&amp;Sprache</translation>
    </message>
    <message>
        <source>&amp;alle wählen</source>
        <translation>&amp;alle wählen</translation>
    </message>
    <message>
        <source>&amp;keinen wählen</source>
        <translation>&amp;keinen wählen</translation>
    </message>
    <message>
        <source>&gt;&gt;&amp;Weiter</source>
        <translation>&gt;&gt;&amp;Weiter</translation>
    </message>
    <message>
        <source>Speicher&amp;optionen</source>
        <translation>Speicher&amp;optionen</translation>
    </message>
    <message>
        <source>Maximale B&amp;reite</source>
        <translation>Maximale B&amp;reite</translation>
    </message>
    <message>
        <source>Ma&amp;ximale Höhe</source>
        <translation>Ma&amp;ximale Höhe</translation>
    </message>
    <message>
        <source>&amp;kleinere Bilder vergrößern</source>
        <translation>&amp;kleinere Bilder vergrößern</translation>
    </message>
    <message>
        <source>größere Bilder verk&amp;leinern</source>
        <translation>größere Bilder verk&amp;leinern</translation>
    </message>
    <message>
        <source>Seitenverhältnisse &amp;beibehalten</source>
        <translation>Seitenverhältnisse &amp;beibehalten</translation>
    </message>
    <message>
        <source>&amp;Graustufen</source>
        <translation>&amp;Graustufen</translation>
    </message>
    <message>
        <source>Sep&amp;ia</source>
        <translation>Sep&amp;ia</translation>
    </message>
    <message>
        <source>&amp;Negativ</source>
        <translation>&amp;Negativ</translation>
    </message>
    <message>
        <source>Bilder nach &amp;EXIF drehen</source>
        <translation>Bilder nach &amp;EXIF drehen</translation>
    </message>
    <message>
        <source>Alle Seiten und Bilder &amp;übernehmen</source>
        <translation>Alle Seiten und Bilder &amp;übernehmen</translation>
    </message>
    <message>
        <source>&lt;&lt; &amp;zurück</source>
        <translation>&lt;&lt; &amp;zurück</translation>
    </message>
    <message>
        <source>&amp;Weitere Dateien bearbeiten</source>
        <translation>&amp;Weitere Dateien bearbeiten</translation>
    </message>
    <message>
        <source>Programm &amp;beenden</source>
        <translation>Programm &amp;beenden</translation>
    </message>
    <message>
        <source>&amp;Abbruch</source>
        <translation>&amp;Abbruch</translation>
    </message>
    <message>
        <source>&amp;Ordner öffnen</source>
        <translation>&amp;Ordner öffnen</translation>
    </message>
    <message>
        <source>%1 Bilder &amp;ändern</source>
        <translation>%1 Bilder &amp;ändern</translation>
    </message>
    <message>
        <source>Bilder &amp;ändern</source>
        <translation>Bilder &amp;ändern</translation>
    </message>
    <message>
        <source>&amp;Mehr (%1 geändert)</source>
        <translation>&amp;Mehr (%1 geändert)</translation>
    </message>
    <message>
        <source>&amp;Mehr</source>
        <translation>&amp;Mehr</translation>
    </message>
    <message>
        <source>Voreinstellung speichern</source>
        <translation>Voreinstellung speichern</translation>
    </message>
    <message>
        <source>Name der Voreinstellung:</source>
        <translation>Name der Voreinstellung:</translation>
    </message>
    <message>
        <source>Die Voreinstellung »%1« gibt es schon. Ersetzen?</source>
        <translation>Die Voreinstellung »%1« gibt es schon. Ersetzen?</translation>
    </message>
    <message>
        <source>&amp;Voreinstellungen</source>
        <translation>&amp;Voreinstellungen</translation>
    </message>
    <message>
        <source>Voreinstellung &amp;speichern …</source>
        <translation>Voreinstellung &amp;speichern …</translation>
    </message>
    <message numerus="yes">
        <source>Verarbeitung angehalten: %1 konnte nicht gespeichert werden (%2); %n Datei(en) nicht versucht</source>
        <translation>
            <numerusform>Verarbeitung angehalten: %1 konnte nicht gespeichert werden (%2); %n Datei nicht versucht</numerusform>
            <numerusform>Verarbeitung angehalten: %1 konnte nicht gespeichert werden (%2); %n Dateien nicht versucht</numerusform>
        </translation>
    </message>
    <message>
        <source>Namensvorlage, zusätzliche Größen, Dateigröße, Dateidatum, größere Ausgaben, Schärfen, Farben und Speicher je Bild; noch einmal gedrückt zeigt es wieder die Abmessungen.</source>
        <translation>Namensvorlage, zusätzliche Größen, Dateigröße, Dateidatum, größere Ausgaben, Schärfen, Farben und Speicher je Bild; noch einmal gedrückt zeigt es wieder die Abmessungen.</translation>
    </message>
</context>
<context>
    <name>tessaly::TMoreBox</name>
    <message>
        <source>Mehr</source>
        <translation>Mehr</translation>
    </message>
    <message>
        <source>N&amp;amensvorlage</source>
        <translation>N&amp;amensvorlage</translation>
    </message>
    <message>
        <source>Name des Originals</source>
        <translation>Name des Originals</translation>
    </message>
    <message>
        <source>Leer: der Name des Originals. Felder: {name} der Name des Originals ohne Endung, {ext} die Endung der Ausgabe, {w} und {h} die gespeicherte Breite und Höhe, {n} die Nummer in der Liste ({n:04}: vierstellig), {date} das Aufnahmedatum (EXIF, sonst das Dateidatum) als JJJJ-MM-TT, {parent} der Ordner des Originals.</source>
        <translation>Leer: der Name des Originals. Felder: {name} der Name des Originals ohne Endung, {ext} die Endung der Ausgabe, {w} und {h} die gespeicherte Breite und Höhe, {n} die Nummer in der Liste ({n:04}: vierstellig), {date} das Aufnahmedatum (EXIF, sonst das Dateidatum) als JJJJ-MM-TT, {parent} der Ordner des Originals.</translation>
    </message>
    <message>
        <source>H&amp;öchste Dateigröße</source>
        <translation>H&amp;öchste Dateigröße</translation>
    </message>
    <message>
        <source>keine Grenze</source>
        <translation>keine Grenze</translation>
    </message>
    <message>
        <source>Bytes je Datei, mit k (1024) oder M (1024 × 1024): 300k, 2M. JPEG, WebP, JPEG XL und JPEG 2000 werden in der höchsten Qualität gespeichert, die passt; andere Formate nur, wenn sie passen. Leer: keine Grenze.</source>
        <translation>Bytes je Datei, mit k (1024) oder M (1024 × 1024): 300k, 2M. JPEG, WebP, JPEG XL und JPEG 2000 werden in der höchsten Qualität gespeichert, die passt; andere Formate nur, wenn sie passen. Leer: keine Grenze.</translation>
    </message>
    <message>
        <source>Da&amp;teidatum</source>
        <translation>Da&amp;teidatum</translation>
    </message>
    <message>
        <source>Zeitpunkt des Speicherns</source>
        <translation>Zeitpunkt des Speicherns</translation>
    </message>
    <message>
        <source>Änderungsdatum des Originals</source>
        <translation>Änderungsdatum des Originals</translation>
    </message>
    <message>
        <source>Aufnahmedatum (EXIF)</source>
        <translation>Aufnahmedatum (EXIF)</translation>
    </message>
    <message>
        <source>&amp;Wenn größer als das Original</source>
        <translation>&amp;Wenn größer als das Original</translation>
    </message>
    <message>
        <source>trotzdem speichern</source>
        <translation>trotzdem speichern</translation>
    </message>
    <message>
        <source>Original kopieren</source>
        <translation>Original kopieren</translation>
    </message>
    <message>
        <source>nicht speichern</source>
        <translation>nicht speichern</translation>
    </message>
    <message>
        <source>Original kopieren: nur wenn es schon das Format der Ausgabe hat und weder verkleinert, gedreht noch verändert wurde; sonst wird gespeichert.</source>
        <translation>Original kopieren: nur wenn es schon das Format der Ausgabe hat und weder verkleinert, gedreht noch verändert wurde; sonst wird gespeichert.</translation>
    </message>
    <message>
        <source>Verkleinerte Bilder s&amp;chärfen</source>
        <translation>Verkleinerte Bilder s&amp;chärfen</translation>
    </message>
    <message>
        <source>Eine Unschärfemaske nach dem Verkleinern, ihr Radius nach dem Maß der Verkleinerung; Rauschen und glatte Flächen bleiben.</source>
        <translation>Eine Unschärfemaske nach dem Verkleinern, ihr Radius nach dem Maß der Verkleinerung; Rauschen und glatte Flächen bleiben.</translation>
    </message>
    <message>
        <source>Stärke des Schärfens</source>
        <translation>Stärke des Schärfens</translation>
    </message>
    <message>
        <source>&amp;Farben</source>
        <translation>&amp;Farben</translation>
    </message>
    <message>
        <source>unverändert</source>
        <translation>unverändert</translation>
    </message>
    <message>
        <source>in sRGB umwandeln</source>
        <translation>in sRGB umwandeln</translation>
    </message>
    <message>
        <source>sRGB: Bilder mit ICC-Profil und CMYK-Bilder werden nach sRGB umgerechnet und so gekennzeichnet; RGB-Bilder ohne Profil bleiben.</source>
        <translation>sRGB: Bilder mit ICC-Profil und CMYK-Bilder werden nach sRGB umgerechnet und so gekennzeichnet; RGB-Bilder ohne Profil bleiben.</translation>
    </message>
    <message>
        <source>Z&amp;usätzliche Größen</source>
        <translation>Z&amp;usätzliche Größen</translation>
    </message>
    <message>
        <source>keine, nur die Größe der Seite</source>
        <translation>keine, nur die Größe der Seite</translation>
    </message>
    <message>
        <source>Weitere Größen jedes Bildes, durch Kommas getrennt, jede als Breite x Höhe, wahlweise mit einer Namensvorlage nach einem Doppelpunkt: »320x240:{name}-klein, 800x600«. Jedes Bild wird einmal geladen und in jeder Größe gespeichert, die größte zuerst; eine Größe ohne eigene Vorlage wird nach der Namensvorlage benannt.</source>
        <translation>Weitere Größen jedes Bildes, durch Kommas getrennt, jede als Breite x Höhe, wahlweise mit einer Namensvorlage nach einem Doppelpunkt: »320x240:{name}-klein, 800x600«. Jedes Bild wird einmal geladen und in jeder Größe gespeichert, die größte zuerst; eine Größe ohne eigene Vorlage wird nach der Namensvorlage benannt.</translation>
    </message>
    <message>
        <source>»%1« ist keine Größe wie 320x240 oder 320x240:{name}-klein</source>
        <translation>»%1« ist keine Größe wie 320x240 oder 320x240:{name}-klein</translation>
    </message>
    <message>
        <source>S&amp;peicher je Bild höchstens</source>
        <translation>S&amp;peicher je Bild höchstens</translation>
    </message>
    <message>
        <source>Vorgabe: %1</source>
        <translation>Vorgabe: %1</translation>
    </message>
    <message>
        <source>Wie viel Speicher das Laden eines Bildes höchstens belegen darf (das Bild und die Puffer der Decoder), mit K, M, G oder T (je 1024): 512M, 4G. Größere Bilder werden abgewiesen, bevor Speicher belegt wird. Leer: %1.</source>
        <translation>Wie viel Speicher das Laden eines Bildes höchstens belegen darf (das Bild und die Puffer der Decoder), mit K, M, G oder T (je 1024): 512M, 4G. Größere Bilder werden abgewiesen, bevor Speicher belegt wird. Leer: %1.</translation>
    </message>
    <message>
        <source>mehr erlaubt „%1“ unter „%2“</source>
        <translation>mehr erlaubt „%1“ unter „%2“</translation>
    </message>
    <message>
        <source>„%1“ ist keine Größe; erlaubt sind Bytes oder eine Zahl mit K, M, G oder T (je 1024) wie 512M oder 4G, leer für die Vorgabe.</source>
        <translation>„%1“ ist keine Größe; erlaubt sind Bytes oder eine Zahl mit K, M, G oder T (je 1024) wie 512M oder 4G, leer für die Vorgabe.</translation>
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
<context>
    <name>tessaly::WindowPresets</name>
    <message>
        <source>keine Voreinstellung gespeichert</source>
        <translation>keine Voreinstellung gespeichert</translation>
    </message>
    <message>
        <source>Eine Voreinstellung kann nicht »%1« heißen: der Name darf weder »/« enthalten noch mit ».« beginnen.</source>
        <translation>Eine Voreinstellung kann nicht »%1« heißen: der Name darf weder »/« enthalten noch mit ».« beginnen.</translation>
    </message>
    <message>
        <source>Der Ordner %1 kann nicht angelegt werden: %2</source>
        <translation>Der Ordner %1 kann nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Voreinstellung »%1« gespeichert</source>
        <translation>Voreinstellung »%1« gespeichert</translation>
    </message>
    <message>
        <source>Die Voreinstellung »%1« setzt auch %2; dafür hat das Fenster keine Einstellung, das gilt nur auf der Kommandozeile.</source>
        <translation>Die Voreinstellung »%1« setzt auch %2; dafür hat das Fenster keine Einstellung, das gilt nur auf der Kommandozeile.</translation>
    </message>
    <message>
        <source>Voreinstellung »%1« geladen</source>
        <translation>Voreinstellung »%1« geladen</translation>
    </message>
</context>
</TS>
