<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="de">
<context>
    <name>DescriptorText</name>
    <message>
        <source>Format der Originaldatei (keine Änderung)</source>
        <translation>Format of the original file (no change)</translation>
    </message>
    <message>
        <source>JPEG (JPG- oder JPEG-Dateien)</source>
        <translation>JPEG (JPG or JPEG files)</translation>
    </message>
    <message>
        <source>BMP/RLE (Bitmap Dateien)</source>
        <translation>BMP/RLE (bitmap files)</translation>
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
        <translation>ICO (icon files)</translation>
    </message>
    <message>
        <source>WBMP (Wireless Bitmap)</source>
        <translation>WBMP (Wireless Bitmap)</translation>
    </message>
    <message>
        <source>PS (PostScript Format)</source>
        <translation>PS (PostScript format)</translation>
    </message>
    <message>
        <source>PDF (PDF Dateien)</source>
        <translation>PDF (PDF files)</translation>
    </message>
    <message>
        <source>SVG (Scalable Vector Graphics)</source>
        <translation>SVG (Scalable Vector Graphics)</translation>
    </message>
    <message>
        <source>PSD (Photoshop Format)</source>
        <translation>PSD (Photoshop format)</translation>
    </message>
    <message>
        <source>HDP (HD Photo File, Microsoft)</source>
        <translation>HDP (HD Photo file, Microsoft)</translation>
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
        <translation>Compression</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>Zeilensprung</source>
        <translation>Interlaced</translation>
    </message>
    <message>
        <source>Qualität</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>Progressiv</source>
        <translation>Progressive</translation>
    </message>
    <message>
        <source>Optimierte Huffman-Tabellen</source>
        <translation>Optimised Huffman tables</translation>
    </message>
    <message>
        <source>Farbunterabtastung</source>
        <translation>Chroma subsampling</translation>
    </message>
    <message>
        <source>Rate</source>
        <translation>Rate</translation>
    </message>
    <message>
        <source>1 bis 100 wie bei JPEG; 0 nimmt die Distanz</source>
        <translation>1 to 100 as for JPEG; 0 takes the distance</translation>
    </message>
    <message>
        <source>Distanz</source>
        <translation>Distance</translation>
    </message>
    <message>
        <source>0 (verlustfrei) bis 25; 1 sieht aus wie das Original</source>
        <translation>0 (lossless) to 25; 1 looks like the original</translation>
    </message>
    <message>
        <source>Aufwand</source>
        <translation>Effort</translation>
    </message>
    <message>
        <source>1 (schnell) bis 9 (klein)</source>
        <translation>1 (fast) to 9 (small)</translation>
    </message>
    <message>
        <source>Verlustfrei</source>
        <translation>Lossless</translation>
    </message>
    <message>
        <source>0 (klein) bis 100</source>
        <translation>0 (small) to 100</translation>
    </message>
    <message>
        <source>Geschwindigkeit</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>0 (langsam, klein) bis 9 (schnell)</source>
        <translation>0 (slow, small) to 9 (fast)</translation>
    </message>
    <message>
        <source>Farbauflösung</source>
        <translation>Colour resolution</translation>
    </message>
    <message>
        <source>420: halbe Breite und Höhe, 422: halbe Breite, 444: volle</source>
        <translation>420: half width and height, 422: half width, 444: full</translation>
    </message>
    <message>
        <source>Bits je Farbwert</source>
        <translation>Bits per sample</translation>
    </message>
    <message>
        <source>JPEG verlustfrei übernehmen</source>
        <translation>Take JPEG over losslessly</translation>
    </message>
    <message>
        <source>Unveränderte JPEG-Bilder werden ohne Verlust umgepackt</source>
        <translation>Unchanged JPEG pictures are repacked without loss</translation>
    </message>
    <message>
        <source>Papierformat</source>
        <translation>Paper size</translation>
    </message>
    <message>
        <source>Seitenrand</source>
        <translation>Page margin</translation>
    </message>
    <message>
        <source>Kompressionsstufe</source>
        <translation>Compression level</translation>
    </message>
    <message>
        <source>Filter</source>
        <translation>Filter</translation>
    </message>
    <message>
        <source>Bildformat</source>
        <translation>Picture format</translation>
    </message>
    <message>
        <source>RLE-Kompression</source>
        <translation>RLE compression</translation>
    </message>
    <message>
        <source>JPEG-Qualität</source>
        <translation>JPEG quality</translation>
    </message>
    <message>
        <source>Deflate-Stufe</source>
        <translation>Deflate level</translation>
    </message>
    <message>
        <source>0 = am schnellsten, 1 = Standard, 2 = am kleinsten</source>
        <translation>0 = fastest, 1 = standard, 2 = smallest</translation>
    </message>
    <message>
        <source>Echtfarben (24 Bit)</source>
        <translation>True colour (24 bit)</translation>
    </message>
    <message>
        <source>Echtfarben mit Transparenz (32 Bit)</source>
        <translation>True colour with transparency (32 bit)</translation>
    </message>
    <message>
        <source>256 Farben (8 Bit)</source>
        <translation>256 colours (8 bit)</translation>
    </message>
    <message>
        <source>16 Farben (4 Bit)</source>
        <translation>16 colours (4 bit)</translation>
    </message>
    <message>
        <source>Schwarzweiß (1 Bit)</source>
        <translation>Black and white (1 bit)</translation>
    </message>
    <message>
        <source>hoch (4:2:0)</source>
        <translation>high (4:2:0)</translation>
    </message>
    <message>
        <source>mittel (4:2:2)</source>
        <translation>medium (4:2:2)</translation>
    </message>
    <message>
        <source>keine (4:4:4)</source>
        <translation>none (4:4:4)</translation>
    </message>
    <message>
        <source>keine</source>
        <translation>none</translation>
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
        <translation>none</translation>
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
        <translation>all (the best for each row)</translation>
    </message>
    <message>
        <source>CCITT Huffman (1D)</source>
        <translation>CCITT Huffman (1D)</translation>
    </message>
    <message>
        <source>CCITT Gruppe 3 (1D)</source>
        <translation>CCITT group 3 (1D)</translation>
    </message>
    <message>
        <source>CCITT Gruppe 3 (2D)</source>
        <translation>CCITT group 3 (2D)</translation>
    </message>
    <message>
        <source>CCITT Gruppe 4</source>
        <translation>CCITT group 4</translation>
    </message>
    <message>
        <source>LZW</source>
        <translation>LZW</translation>
    </message>
    <message>
        <source>JPEG (alte Form)</source>
        <translation>JPEG (old style)</translation>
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
        <translation>as the picture</translation>
    </message>
    <message>
        <source>unbekannt</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>0 (klein) bis 1 (verlustfrei)</source>
        <translation>0 (small) to 1 (lossless)</translation>
    </message>
    <message>
        <source>kein Platz auf dem Datenträger</source>
        <translation>no space left on the disk</translation>
    </message>
    <message>
        <source>Speicherkontingent erschöpft</source>
        <translation>disk quota exceeded</translation>
    </message>
    <message>
        <source>Datei zu groß für das Dateisystem</source>
        <translation>file too large for the file system</translation>
    </message>
    <message>
        <source>Ein-/Ausgabefehler</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>Datenträger nur lesbar</source>
        <translation>read-only disk</translation>
    </message>
    <message>
        <source>keine Schreibrechte</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>Ordner nicht vorhanden</source>
        <translation>folder does not exist</translation>
    </message>
</context>
<context>
    <name>tessaly::TForm1</name>
    <message>
        <source>Datei</source>
        <translation>File</translation>
    </message>
    <message>
        <source>Über Tessaly</source>
        <translation>About Tessaly</translation>
    </message>
    <message>
        <source>Bitte wählen Sie die gewünschten Bilder</source>
        <translation>Please choose the pictures you want</translation>
    </message>
    <message>
        <source>Datei speichern als</source>
        <translation>Save file as</translation>
    </message>
    <message>
        <source>Abmessungen anpassen</source>
        <translation>Adjust dimensions</translation>
    </message>
    <message>
        <source>sonstiges</source>
        <translation>other</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Grund</source>
        <translation>Reason</translation>
    </message>
    <message>
        <source>Quelle</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>Gespeichert</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>Bitte wählen Sie die gewünschten Bilder (%1 gewählt)</source>
        <translation>Please choose the pictures you want (%1 chosen)</translation>
    </message>
    <message>
        <source>Tessaly %1

Bilder stapelweise verkleinern, vergrößern und umwandeln.</source>
        <translation>Tessaly %1

Resize and convert pictures in batches.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; ist kein gültiger ganzzahliger Wert</source>
        <translation>&apos;%1&apos; is not a valid integer value</translation>
    </message>
    <message>
        <source>ok</source>
        <translation>ok</translation>
    </message>
    <message>
        <source>übersprungen, Datei vorhanden</source>
        <translation>skipped, file exists</translation>
    </message>
    <message>
        <source>übersprungen, größer als das Original</source>
        <translation>skipped, larger than the original</translation>
    </message>
    <message>
        <source>Fehler Dateizugriff: %1</source>
        <translation>File access error: %1</translation>
    </message>
    <message>
        <source>Fehler beim Speichern: %1</source>
        <translation>Error while saving: %1</translation>
    </message>
    <message>
        <source>gespeichert als %1</source>
        <translation>saved as %1</translation>
    </message>
    <message>
        <source>Quelle: %1</source>
        <translation>Source: %1</translation>
    </message>
    <message>
        <source>Gespeichert: %1</source>
        <translation>Saved: %1</translation>
    </message>
    <message>
        <source>Verarbeitung abgebrochen</source>
        <translation>Processing cancelled</translation>
    </message>
    <message>
        <source>Ausgabeordner: %1</source>
        <translation>Output folder: %1</translation>
    </message>
    <message>
        <source>Bitte wählen Sie zuerst mindestens ein Bild aus.</source>
        <translation>Please choose at least one picture first.</translation>
    </message>
    <message>
        <source>%1: keine Datei auf diesem Rechner</source>
        <translation>%1: not a file on this computer</translation>
    </message>
    <message>
        <source>%1: nicht vorhanden</source>
        <translation>%1: not found</translation>
    </message>
    <message>
        <source>%1: keine lesbaren Bilder im Ordner</source>
        <translation>%1: no readable pictures in the folder</translation>
    </message>
    <message>
        <source>%1: keine gewöhnliche Datei</source>
        <translation>%1: not a regular file</translation>
    </message>
    <message>
        <source>%1: kein Bild, das Tessaly lesen kann</source>
        <translation>%1: not a picture Tessaly can read</translation>
    </message>
    <message>
        <source>Nicht hinzugefügt:</source>
        <translation>Not added:</translation>
    </message>
    <message>
        <source>Ordner</source>
        <translation>Folders</translation>
    </message>
    <message>
        <source>Bilder im Ordner</source>
        <translation>Pictures in the folder</translation>
    </message>
    <message>
        <source>Ergebnis je Datei</source>
        <translation>Result per file</translation>
    </message>
    <message>
        <source>&amp;Datei</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;Schnell verkleinern (JPEG beim Laden verkleinern)</source>
        <translation>&amp;Fast reduction (reduce JPEG while loading)</translation>
    </message>
    <message>
        <source>&amp;Unterordner einbeziehen (beim Ablegen von Ordnern)</source>
        <translation>&amp;Include sub-folders (when folders are dropped)</translation>
    </message>
    <message>
        <source>&amp;Beenden</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>&amp;Hilfe</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;Über Tessaly</source>
        <translation>&amp;About Tessaly</translation>
    </message>
    <message>
        <source>&amp;Sprache</source>
        <translation>&amp;Language</translation>
    </message>
    <message>
        <source>&amp;alle wählen</source>
        <translation>select &amp;all</translation>
    </message>
    <message>
        <source>&amp;keinen wählen</source>
        <translation>select n&amp;one</translation>
    </message>
    <message>
        <source>&gt;&gt;&amp;Weiter</source>
        <translation>&gt;&gt;&amp;Next</translation>
    </message>
    <message>
        <source>Speicher&amp;optionen</source>
        <translation>Save &amp;options</translation>
    </message>
    <message>
        <source>Maximale B&amp;reite</source>
        <translation>Maximum &amp;width</translation>
    </message>
    <message>
        <source>Ma&amp;ximale Höhe</source>
        <translation>Ma&amp;ximum height</translation>
    </message>
    <message>
        <source>&amp;kleinere Bilder vergrößern</source>
        <translation>&amp;enlarge smaller pictures</translation>
    </message>
    <message>
        <source>größere Bilder verk&amp;leinern</source>
        <translation>&amp;reduce larger pictures</translation>
    </message>
    <message>
        <source>Seitenverhältnisse &amp;beibehalten</source>
        <translation>&amp;keep aspect ratio</translation>
    </message>
    <message>
        <source>&amp;Graustufen</source>
        <translation>&amp;Greyscale</translation>
    </message>
    <message>
        <source>Sep&amp;ia</source>
        <translation>&amp;Sepia</translation>
    </message>
    <message>
        <source>&amp;Negativ</source>
        <translation>&amp;Negative</translation>
    </message>
    <message>
        <source>Bilder nach &amp;EXIF drehen</source>
        <translation>Turn pictures b&amp;y EXIF</translation>
    </message>
    <message>
        <source>Alle Seiten und Bilder &amp;übernehmen</source>
        <translation>Take e&amp;very page and frame</translation>
    </message>
    <message>
        <source>&lt;&lt; &amp;zurück</source>
        <translation>&lt;&lt; &amp;back</translation>
    </message>
    <message>
        <source>&amp;Weitere Dateien bearbeiten</source>
        <translation>&amp;Work on more files</translation>
    </message>
    <message>
        <source>Programm &amp;beenden</source>
        <translation>&amp;Quit the program</translation>
    </message>
    <message>
        <source>&amp;Abbruch</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>&amp;Ordner öffnen</source>
        <translation>&amp;Open folder</translation>
    </message>
    <message>
        <source>%1 Bilder &amp;ändern</source>
        <translation>Ch&amp;ange %1 pictures</translation>
    </message>
    <message>
        <source>Bilder &amp;ändern</source>
        <translation>Ch&amp;ange pictures</translation>
    </message>
    <message>
        <source>&amp;Mehr (%1 geändert)</source>
        <translation>&amp;More (%1 changed)</translation>
    </message>
    <message>
        <source>&amp;Mehr</source>
        <translation>&amp;More</translation>
    </message>
    <message>
        <source>Voreinstellung speichern</source>
        <translation>Save preset</translation>
    </message>
    <message>
        <source>Name der Voreinstellung:</source>
        <translation>Name of the preset:</translation>
    </message>
    <message>
        <source>Die Voreinstellung »%1« gibt es schon. Ersetzen?</source>
        <translation>The preset “%1” exists already. Replace it?</translation>
    </message>
    <message>
        <source>&amp;Voreinstellungen</source>
        <translation>&amp;Presets</translation>
    </message>
    <message>
        <source>Voreinstellung &amp;speichern …</source>
        <translation>&amp;Save preset …</translation>
    </message>
    <message numerus="yes">
        <source>Verarbeitung angehalten: %1 konnte nicht gespeichert werden (%2); %n Datei(en) nicht versucht</source>
        <translation>
            <numerusform>Processing stopped: %1 could not be saved (%2); %n file not tried</numerusform>
            <numerusform>Processing stopped: %1 could not be saved (%2); %n files not tried</numerusform>
        </translation>
    </message>
    <message>
        <source>Namensvorlage, zusätzliche Größen, Dateigröße, Dateidatum, größere Ausgaben, Schärfen, Farben und Speicher je Bild; noch einmal gedrückt zeigt es wieder die Abmessungen.</source>
        <translation>Name template, more sizes, file size quota, file dates, larger outputs, sharpening, colours and memory per picture; pressed again it shows the dimensions again.</translation>
    </message>
</context>
<context>
    <name>tessaly::TMoreBox</name>
    <message>
        <source>Mehr</source>
        <translation>More</translation>
    </message>
    <message>
        <source>N&amp;amensvorlage</source>
        <translation>Name &amp;template</translation>
    </message>
    <message>
        <source>Name des Originals</source>
        <translation>name of the original</translation>
    </message>
    <message>
        <source>Leer: der Name des Originals. Felder: {name} der Name des Originals ohne Endung, {ext} die Endung der Ausgabe, {w} und {h} die gespeicherte Breite und Höhe, {n} die Nummer in der Liste ({n:04}: vierstellig), {date} das Aufnahmedatum (EXIF, sonst das Dateidatum) als JJJJ-MM-TT, {parent} der Ordner des Originals.</source>
        <translation>Empty: the name of the original. Fields: {name} the name of the original without its extension, {ext} the output&apos;s extension, {w} and {h} the saved width and height, {n} the number in the list ({n:04}: four digits), {date} the day the photo was taken (EXIF, else the file&apos;s date) as YYYY-MM-DD, {parent} the folder of the original.</translation>
    </message>
    <message>
        <source>H&amp;öchste Dateigröße</source>
        <translation>File size &amp;quota</translation>
    </message>
    <message>
        <source>keine Grenze</source>
        <translation>no limit</translation>
    </message>
    <message>
        <source>Bytes je Datei, mit k (1024) oder M (1024 × 1024): 300k, 2M. JPEG, WebP, JPEG XL und JPEG 2000 werden in der höchsten Qualität gespeichert, die passt; andere Formate nur, wenn sie passen. Leer: keine Grenze.</source>
        <translation>Bytes per file, with k (1024) or M (1024 × 1024): 300k, 2M. JPEG, WebP, JPEG XL and JPEG 2000 are saved at the highest quality that fits; other formats only when they fit. Empty: no limit.</translation>
    </message>
    <message>
        <source>Da&amp;teidatum</source>
        <translation>File &amp;dates</translation>
    </message>
    <message>
        <source>Zeitpunkt des Speicherns</source>
        <translation>time of saving</translation>
    </message>
    <message>
        <source>Änderungsdatum des Originals</source>
        <translation>modification time of the original</translation>
    </message>
    <message>
        <source>Aufnahmedatum (EXIF)</source>
        <translation>date taken (EXIF)</translation>
    </message>
    <message>
        <source>&amp;Wenn größer als das Original</source>
        <translation>&amp;If larger than the original</translation>
    </message>
    <message>
        <source>trotzdem speichern</source>
        <translation>save all the same</translation>
    </message>
    <message>
        <source>Original kopieren</source>
        <translation>copy the original</translation>
    </message>
    <message>
        <source>nicht speichern</source>
        <translation>do not save</translation>
    </message>
    <message>
        <source>Original kopieren: nur wenn es schon das Format der Ausgabe hat und weder verkleinert, gedreht noch verändert wurde; sonst wird gespeichert.</source>
        <translation>Copy the original: only when it already has the output&apos;s format and was neither reduced, turned nor changed; otherwise it is saved.</translation>
    </message>
    <message>
        <source>Verkleinerte Bilder s&amp;chärfen</source>
        <translation>Sharpen red&amp;uced pictures</translation>
    </message>
    <message>
        <source>Eine Unschärfemaske nach dem Verkleinern, ihr Radius nach dem Maß der Verkleinerung; Rauschen und glatte Flächen bleiben.</source>
        <translation>An unsharp mask after the reduction, its radius after the amount of reduction; noise and flat areas stay as they are.</translation>
    </message>
    <message>
        <source>Stärke des Schärfens</source>
        <translation>Amount of sharpening</translation>
    </message>
    <message>
        <source>&amp;Farben</source>
        <translation>&amp;Colours</translation>
    </message>
    <message>
        <source>unverändert</source>
        <translation>unchanged</translation>
    </message>
    <message>
        <source>in sRGB umwandeln</source>
        <translation>convert to sRGB</translation>
    </message>
    <message>
        <source>sRGB: Bilder mit ICC-Profil und CMYK-Bilder werden nach sRGB umgerechnet und so gekennzeichnet; RGB-Bilder ohne Profil bleiben.</source>
        <translation>sRGB: pictures with an ICC profile and CMYK pictures are converted to sRGB and tagged so; RGB pictures without a profile stay as they are.</translation>
    </message>
    <message>
        <source>Z&amp;usätzliche Größen</source>
        <translation>More si&amp;zes</translation>
    </message>
    <message>
        <source>keine, nur die Größe der Seite</source>
        <translation>none, only the page&apos;s size</translation>
    </message>
    <message>
        <source>Weitere Größen jedes Bildes, durch Kommas getrennt, jede als Breite x Höhe, wahlweise mit einer Namensvorlage nach einem Doppelpunkt: »320x240:{name}-klein, 800x600«. Jedes Bild wird einmal geladen und in jeder Größe gespeichert, die größte zuerst; eine Größe ohne eigene Vorlage wird nach der Namensvorlage benannt.</source>
        <translation>Further sizes of each picture, separated by commas, each as width x height, optionally with a name template after a colon: “320x240:{name}-small, 800x600”. Each picture is loaded once and saved at every size, the largest first; a size without a template of its own is named by the name template.</translation>
    </message>
    <message>
        <source>»%1« ist keine Größe wie 320x240 oder 320x240:{name}-klein</source>
        <translation>“%1” is not a size such as 320x240 or 320x240:{name}-small</translation>
    </message>
    <message>
        <source>S&amp;peicher je Bild höchstens</source>
        <translation>Memory per picture (e.g. &amp;4G)</translation>
    </message>
    <message>
        <source>Vorgabe: %1</source>
        <translation>default: %1</translation>
    </message>
    <message>
        <source>Wie viel Speicher das Laden eines Bildes höchstens belegen darf (das Bild und die Puffer der Decoder), mit K, M, G oder T (je 1024): 512M, 4G. Größere Bilder werden abgewiesen, bevor Speicher belegt wird. Leer: %1.</source>
        <translation>How much memory loading one picture may take at most (the picture and the decoders&apos; buffers), with K, M, G or T (1024 each): 512M, 4G. Larger pictures are refused before any memory is taken. Empty: %1.</translation>
    </message>
    <message>
        <source>mehr erlaubt „%1“ unter „%2“</source>
        <translation>raise it with “%1” under “%2”</translation>
    </message>
    <message>
        <source>„%1“ ist keine Größe; erlaubt sind Bytes oder eine Zahl mit K, M, G oder T (je 1024) wie 512M oder 4G, leer für die Vorgabe.</source>
        <translation>“%1” is not a size; give bytes or a number with K, M, G or T (1024 each) such as 512M or 4G, or leave it empty for the default.</translation>
    </message>
</context>
<context>
    <name>tessaly::TOutputFolderDialog</name>
    <message>
        <source>Ausgabeordner wählen</source>
        <translation>Choose the output folder</translation>
    </message>
    <message>
        <source>Der Ordner %1 kann nicht angelegt werden.</source>
        <translation>The folder %1 cannot be made.</translation>
    </message>
</context>
<context>
    <name>tessaly::TSaveOptionsDialog</name>
    <message>
        <source>Speicheroptionen</source>
        <translation>Save options</translation>
    </message>
    <message>
        <source>wie die Quelldatei</source>
        <translation>as the source file</translation>
    </message>
    <message>
        <source>Farbtiefe:</source>
        <translation>Colour depth:</translation>
    </message>
    <message>
        <source>Dieses Format hat keine Optionen.</source>
        <translation>This format has no options.</translation>
    </message>
    <message>
        <source>Abbrechen</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>tessaly::TSliderEdit</name>
    <message>
        <source>Schieberegler</source>
        <translation>Slider</translation>
    </message>
</context>
<context>
    <name>tessaly::TWorkingPicture</name>
    <message>
        <source>Die Datei %1 kann nicht gelesen werden</source>
        <translation>The file %1 cannot be read</translation>
    </message>
</context>
<context>
    <name>tessaly::VisualStyle</name>
    <message>
        <source>Der Stil der Anwendung kann nicht geladen werden.</source>
        <translation>The application&apos;s style cannot be loaded.</translation>
    </message>
</context>
<context>
    <name>tessaly::WindowPresets</name>
    <message>
        <source>keine Voreinstellung gespeichert</source>
        <translation>no preset saved</translation>
    </message>
    <message>
        <source>Eine Voreinstellung kann nicht »%1« heißen: der Name darf weder »/« enthalten noch mit ».« beginnen.</source>
        <translation>A preset cannot be called “%1”: the name may neither hold “/” nor begin with “.”.</translation>
    </message>
    <message>
        <source>Der Ordner %1 kann nicht angelegt werden: %2</source>
        <translation>The folder %1 cannot be made: %2</translation>
    </message>
    <message>
        <source>Voreinstellung »%1« gespeichert</source>
        <translation>Preset “%1” saved</translation>
    </message>
    <message>
        <source>Die Voreinstellung »%1« setzt auch %2; dafür hat das Fenster keine Einstellung, das gilt nur auf der Kommandozeile.</source>
        <translation>The preset “%1” also sets %2; the window has no control for that, it holds on the command line only.</translation>
    </message>
    <message>
        <source>Voreinstellung »%1« geladen</source>
        <translation>Preset “%1” loaded</translation>
    </message>
</context>
</TS>
