<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>VyAr</name>
    <message>
        <source>Cannot write to AR file</source>
        <translation>In eine AR-Datei kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Invalid longfilename position reference</source>
        <translation>Ungültiger Verweis auf eine Stelle in der Tabelle der langen Dateinamen</translation>
    </message>
    <message>
        <source>Invalid longfilename reference</source>
        <translation>Ungültiger Verweis auf einen langen Dateinamen</translation>
    </message>
    <message>
        <source>Invalid magic</source>
        <translation>Ungültige Kennung im Kopf eines Archivelements</translation>
    </message>
    <message>
        <source>Invalid main magic</source>
        <translation>Ungültige Kennung am Anfang des Archivs</translation>
    </message>
    <message>
        <source>Invalid size</source>
        <translation>Ungültige Größenangabe</translation>
    </message>
    <message>
        <source>Truncated archive</source>
        <translation>Das Archiv ist abgeschnitten</translation>
    </message>
    <message>
        <source>Unsupported mode %1</source>
        <translation>Nicht unterstützter Öffnungsmodus %1</translation>
    </message>
</context>
<context>
    <name>VyCompressionDevice</name>
    <message>
        <source>Could not write. Partition full?</source>
        <translation>Schreiben fehlgeschlagen. Ist die Partition voll?</translation>
    </message>
</context>
<context>
    <name>VyRcc</name>
    <message>
        <source>Cannot write to RCC file</source>
        <translation>In eine RCC-Datei kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Failed to register resource %1 under prefix %2</source>
        <translation>Die Ressource %1 konnte nicht unter dem Präfix %2 registriert werden</translation>
    </message>
    <message>
        <source>Unsupported mode %1</source>
        <translation>Nicht unterstützter Öffnungsmodus %1</translation>
    </message>
</context>
<context>
    <name>VyTar</name>
    <message>
        <source>Application error: TAR file must be open before being written into</source>
        <translation>Anwendungsfehler: Die TAR-Datei muss geöffnet sein, bevor in sie geschrieben wird</translation>
    </message>
    <message>
        <source>Application error: attempted to write into non-writable TAR file</source>
        <translation>Anwendungsfehler: Es wurde versucht, in eine nicht beschreibbare TAR-Datei zu schreiben</translation>
    </message>
    <message>
        <source>Application limitation: Can not add file larger than %1 bytes</source>
        <translation>Einschränkung der Anwendung: Dateien mit mehr als %1 Byte können nicht hinzugefügt werden</translation>
    </message>
    <message>
        <source>Archive %1 is corrupt</source>
        <translation>Das Archiv %1 ist beschädigt</translation>
    </message>
    <message>
        <source>Could not get underlying device</source>
        <translation>Das zugrunde liegende Gerät ist nicht verfügbar</translation>
    </message>
    <message>
        <source>Could not read tar header</source>
        <translation>Der Tar-Kopfblock konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Could not start the lzma compressor</source>
        <translation>Der LZMA-Kompressor konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t write alignment: %1</source>
        <translation>Die Füllbytes zur Blockausrichtung konnten nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>Disk full</source>
        <translation>Der Datenträger ist voll</translation>
    </message>
    <message>
        <source>Failed to write back temp file: %1</source>
        <translation>Die temporäre Datei konnte nicht zurückgeschrieben werden: %1</translation>
    </message>
    <message>
        <source>Failed to write header: %1</source>
        <translation>Der Kopfblock konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>File %1 does not exist</source>
        <translation>Die Datei %1 existiert nicht</translation>
    </message>
</context>
<context>
    <name>Vypack</name>
    <message>
        <source>%1 doesn&apos;t exist or is not a regular file.</source>
        <translation>%1 existiert nicht oder ist keine reguläre Datei.</translation>
    </message>
    <message>
        <source>Archive already closed</source>
        <translation>Das Archiv ist bereits geschlossen</translation>
    </message>
    <message>
        <source>Could not open device in mode %1</source>
        <translation>Das Gerät konnte nicht im Modus %1 geöffnet werden</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file %1: %2</source>
        <translation>Die Datei %1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Couldn&apos;t read file %1: %2</source>
        <translation>Die Datei %1 konnte nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>Directory %1 does not exist</source>
        <translation>Das Verzeichnis %1 existiert nicht</translation>
    </message>
    <message>
        <source>Failed accessing the file %1 for adding to the archive. The error was: %2</source>
        <translation>Auf die Datei %1 konnte nicht zugegriffen werden, um sie dem Archiv hinzuzufügen. Der Fehler war: %2</translation>
    </message>
    <message>
        <source>File %1 shrank while it was being added to the archive</source>
        <translation>Die Datei %1 ist kleiner geworden, während sie dem Archiv hinzugefügt wurde</translation>
    </message>
    <message>
        <source>No filename or device was specified</source>
        <translation>Es wurde weder ein Dateiname noch ein Gerät angegeben</translation>
    </message>
    <message>
        <source>QSaveFile creation for %1 failed: %2</source>
        <translation>Die temporäre Datei zum sicheren Speichern von %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Unsupported mode %1</source>
        <translation>Nicht unterstützter Öffnungsmodus %1</translation>
    </message>
    <message>
        <source>Writing failed: %1</source>
        <translation>Schreiben fehlgeschlagen: %1</translation>
    </message>
</context>
<context>
    <name>VypackPrivate</name>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
</context>
</TS>
