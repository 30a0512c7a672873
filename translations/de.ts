<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de" sourcelanguage="en">
<context>
    <name>Vy7Zip</name>
    <message>
        <source>Bad CRC</source>
        <translation>Falsche CRC-Prüfsumme</translation>
    </message>
    <message>
        <source>Bad next header CRC</source>
        <translation>Falsche CRC-Prüfsumme des nächsten Kopfbereichs</translation>
    </message>
    <message>
        <source>Check signature failed</source>
        <translation>Die Signaturprüfung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>Could not get underlying device</source>
        <translation>Das zugrunde liegende Gerät ist nicht verfügbar</translation>
    </message>
    <message>
        <source>Error in header</source>
        <translation>Fehler im Kopfbereich</translation>
    </message>
    <message>
        <source>Error reading MTime</source>
        <translation>Fehler beim Lesen von MTime</translation>
    </message>
    <message>
        <source>Error reading modification time</source>
        <translation>Fehler beim Lesen der Änderungszeit</translation>
    </message>
    <message>
        <source>Error while reading header</source>
        <translation>Fehler beim Lesen des Kopfbereichs</translation>
    </message>
    <message>
        <source>Error while reading main streams information</source>
        <translation>Fehler beim Lesen der Angaben zu den Hauptdatenströmen</translation>
    </message>
    <message>
        <source>Failed read next header size; should read %1, read %2</source>
        <translation>Der nächste Kopfbereich konnte nicht vollständig gelesen werden: %1 Byte erwartet, %2 Byte gelesen</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>Ungültige Daten im Kopfbereich</translation>
    </message>
    <message>
        <source>Next header size is less than zero</source>
        <translation>Die Größe des nächsten Kopfbereichs ist negativ</translation>
    </message>
    <message>
        <source>Next header size is too big</source>
        <translation>Der nächste Kopfbereich ist zu groß</translation>
    </message>
    <message>
        <source>Not implemented</source>
        <translation>Nicht implementiert</translation>
    </message>
    <message>
        <source>Read header failed</source>
        <translation>Der Kopfbereich konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Read size failed (checkRecordsSize: %1, d-&gt;pos - ppp: %2, size: %3)</source>
        <translation>Die gelesene Größe stimmt nicht (checkRecordsSize: %1, d-&gt;pos - ppp: %2, size: %3)</translation>
    </message>
    <message>
        <source>Wrong header type</source>
        <translation>Falscher Typ des Kopfbereichs</translation>
    </message>
    <message>
        <source>Application error: 7-Zip file must be open before being written into</source>
        <translation>Anwendungsfehler: Die 7-Zip-Datei muss geöffnet sein, bevor in sie geschrieben wird</translation>
    </message>
    <message>
        <source>Application error: attempted to write into non-writable 7-Zip file</source>
        <translation>Anwendungsfehler: Es wurde versucht, in eine nicht beschreibbare 7-Zip-Datei zu schreiben</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: the data of %1 is damaged</source>
        <translation>Das Archiv kann nicht neu geschrieben werden: Die Daten von %1 sind beschädigt</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: the data of %1 is missing</source>
        <translation>Das Archiv kann nicht neu geschrieben werden: Die Daten von %1 fehlen</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Failed while encoding header</source>
        <translation>Fehler beim Kodieren des Kopfbereichs</translation>
    </message>
    <message>
        <source>Invalid name %1</source>
        <translation>Ungültiger Name %1</translation>
    </message>
    <message>
        <source>No file currently selected</source>
        <translation>Zurzeit ist keine Datei zum Schreiben ausgewählt</translation>
    </message>
    <message>
        <source>The archive could not be read, so nothing can be written into it</source>
        <translation>Das Archiv konnte nicht gelesen werden, daher kann nichts hineingeschrieben werden</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: %1 is compressed with %2, which is not supported</source>
        <translation>Das Archiv kann nicht neu geschrieben werden: %1 ist mit %2 komprimiert, was nicht unterstützt wird</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: %1 is encrypted (%2), which is not supported</source>
        <translation>Das Archiv kann nicht neu geschrieben werden: %1 ist verschlüsselt (%2), was nicht unterstützt wird</translation>
    </message>
    <message>
        <source>The archive&apos;s headers are compressed with %1, which is not supported</source>
        <translation>Die Kopfbereiche des Archivs sind mit %1 komprimiert, was nicht unterstützt wird</translation>
    </message>
    <message>
        <source>The archive of this member was closed</source>
        <translation>Das Archiv dieses Eintrags wurde geschlossen</translation>
    </message>
    <message>
        <source>Cannot update the archive: no copy of it could be kept to put back on failure: %1</source>
        <translation>Das Archiv kann nicht aktualisiert werden: Es ließ sich keine Kopie anlegen, die bei einem Fehler zurückgeschrieben werden könnte: %1</translation>
    </message>
    <message>
        <source>Cannot add %1: a directory of that name is in the archive</source>
        <translation>%1 kann nicht hinzugefügt werden: Im Archiv steht ein Verzeichnis dieses Namens</translation>
    </message>
    <message>
        <source>Cannot add %1: a file of that name is in the archive</source>
        <translation>%1 kann nicht hinzugefügt werden: Im Archiv steht eine Datei dieses Namens</translation>
    </message>
    <message>
        <source>Cannot add %1: a part of its path is a file in the archive</source>
        <translation>%1 kann nicht hinzugefügt werden: Ein Teil seines Pfads ist im Archiv eine Datei</translation>
    </message>
    <message>
        <source>Cannot add %1: its path is nested too deeply</source>
        <translation>%1 kann nicht hinzugefügt werden: Sein Pfad ist zu tief verschachtelt</translation>
    </message>
    <message>
        <source>%1 cannot be read: it is compressed with %2, which is not supported</source>
        <translation>%1 kann nicht gelesen werden: Es ist mit %2 komprimiert, was nicht unterstützt wird</translation>
    </message>
    <message>
        <source>%1 cannot be read: its data is damaged</source>
        <translation>%1 kann nicht gelesen werden: Seine Daten sind beschädigt</translation>
    </message>
    <message>
        <source>%1 was written in this session: its data can be read once the archive is closed</source>
        <translation>%1 wurde in dieser Sitzung geschrieben: Seine Daten können gelesen werden, sobald das Archiv geschlossen ist</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: its data could not be read: %1</source>
        <translation>Das Archiv kann nicht neu geschrieben werden: Seine Daten konnten nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: the data written before could not be read back</source>
        <translation>Das Archiv kann nicht neu geschrieben werden: Die zuvor geschriebenen Daten konnten nicht zurückgelesen werden</translation>
    </message>
    <message>
        <source>Cannot update an archive on a sequential device</source>
        <translation>Ein Archiv auf einem sequenziellen Gerät kann nicht aktualisiert werden</translation>
    </message>
    <message>
        <source>Could not create a temporary file in %1</source>
        <translation>In %1 konnte keine temporäre Datei angelegt werden</translation>
    </message>
    <message>
        <source>Write error: %1</source>
        <translation>Schreibfehler: %1</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 cannot be read: the archive does not say where its data is</source>
        <translation>%1 kann nicht gelesen werden: Das Archiv gibt nicht an, wo seine Daten liegen</translation>
    </message>
    <message>
        <source>%1 cannot be read: the archive ends inside its data</source>
        <translation>%1 kann nicht gelesen werden: Das Archiv endet mitten in seinen Daten</translation>
    </message>
    <message>
        <source>%1 is encrypted: a password is needed to read it</source>
        <translation>%1 ist verschlüsselt: Zum Lesen wird ein Passwort benötigt</translation>
    </message>
    <message>
        <source>%1 is too large to be held in memory (%2 bytes): read it through a device</source>
        <translation>%1 ist zu groß, um im Speicher gehalten zu werden (%2 Bytes): Lesen Sie es über ein Gerät</translation>
    </message>
    <message>
        <source>The archive&apos;s headers are encrypted: a password is needed to list it</source>
        <translation>Die Kopfdaten des Archivs sind verschlüsselt: Zum Auflisten wird ein Passwort benötigt</translation>
    </message>
    <message>
        <source>The archive&apos;s headers are too large to be read</source>
        <translation>Die Kopfdaten des Archivs sind zu groß, um gelesen zu werden</translation>
    </message>
    <message>
        <source>There is not enough memory to hold %1 (%2 bytes)</source>
        <translation>Der Speicher reicht nicht, um %1 zu halten (%2 Bytes)</translation>
    </message>
    <message>
        <source>There is not enough memory to read %1</source>
        <translation>Der Speicher reicht nicht, um %1 zu lesen</translation>
    </message>
    <message>
        <source>There is not enough memory to read the archive&apos;s headers</source>
        <translation>Der Speicher reicht nicht, um die Kopfdaten des Archivs zu lesen</translation>
    </message>
    <message>
        <source>Wrong password for %1</source>
        <translation>Falsches Passwort für %1</translation>
    </message>
    <message>
        <source>Wrong password for %1, or its data is damaged</source>
        <translation>Falsches Passwort für %1, oder seine Daten sind beschädigt</translation>
    </message>
    <message>
        <source>Wrong password: the archive&apos;s headers do not decrypt</source>
        <translation>Falsches Passwort: Die Kopfdaten des Archivs lassen sich nicht entschlüsseln</translation>
    </message>
    <message>
        <source>No key could be made from the password</source>
        <translation>Aus dem Passwort konnte kein Schlüssel erzeugt werden</translation>
    </message>
    <message>
        <source>The headers cannot be encrypted: no password is set</source>
        <translation>Die Kopfdaten können nicht verschlüsselt werden: Es ist kein Passwort gesetzt</translation>
    </message>
</context>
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
    <message>
        <source>The compressed data is corrupt</source>
        <translation>Die komprimierten Daten sind beschädigt</translation>
    </message>
    <message>
        <source>Unexpected end of compressed data</source>
        <translation>Unerwartetes Ende der komprimierten Daten</translation>
    </message>
    <message>
        <source>The operation was cancelled</source>
        <translation>Der Vorgang wurde abgebrochen</translation>
    </message>
</context>
<context>
    <name>VyLimitedIODevice</name>
    <message>
        <source>The archive of this member is closed</source>
        <translation>Das Archiv dieses Eintrags ist geschlossen</translation>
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
    <message>
        <source>Could not read %1 from the resource collection</source>
        <translation>%1 konnte nicht aus der Ressourcensammlung gelesen werden</translation>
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
    <message>
        <source>Not a tar archive</source>
        <translation>Kein Tar-Archiv</translation>
    </message>
    <message>
        <source>A tar archive cannot be opened on a sequential device such as a pipe; VypackReader reads one front to back</source>
        <translation>Ein Tar-Archiv kann nicht auf einem sequentiellen Gerät wie einer Pipe geöffnet werden; VypackReader liest es von vorn nach hinten</translation>
    </message>
    <message>
        <source>Could not read the archive</source>
        <translation>Das Archiv konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Could not start the decoder</source>
        <translation>Der Dekodierer konnte nicht gestartet werden</translation>
    </message>
    <message>
        <source>The archive ends inside %1</source>
        <translation>Das Archiv endet mitten in %1</translation>
    </message>
    <message>
        <source>The compressed data is damaged: %1</source>
        <translation>Die komprimierten Daten sind beschädigt: %1</translation>
    </message>
    <message>
        <source>A tar archive opened for writing only cannot remove or rename members; open it for reading and writing</source>
        <translation>In einem nur zum Schreiben geöffneten Tar-Archiv können keine Einträge entfernt oder umbenannt werden; öffnen Sie es zum Lesen und Schreiben</translation>
    </message>
</context>
<context>
    <name>VyZip</name>
    <message>
        <source>Application error: ZIP file must be open before being written into</source>
        <translation>Anwendungsfehler: Die ZIP-Datei muss geöffnet sein, bevor in sie geschrieben wird</translation>
    </message>
    <message>
        <source>Application error: attempted to write into non-writable ZIP file</source>
        <translation>Anwendungsfehler: Es wurde versucht, in eine nicht beschreibbare ZIP-Datei zu schreiben</translation>
    </message>
    <message>
        <source>Cannot add %1: a part of its path is a file in the archive</source>
        <translation>%1 kann nicht hinzugefügt werden: Ein Teil seines Pfads ist im Archiv eine Datei</translation>
    </message>
    <message>
        <source>Cannot create a device. Disk full?</source>
        <translation>Es kann kein Gerät angelegt werden. Ist der Datenträger voll?</translation>
    </message>
    <message>
        <source>Cannot seek in ZIP file. Disk full?</source>
        <translation>In der ZIP-Datei kann die Position nicht gewechselt werden. Ist der Datenträger voll?</translation>
    </message>
    <message>
        <source>Could not create a new copy of %1: %2</source>
        <translation>Es konnte keine neue Kopie von %1 angelegt werden: %2</translation>
    </message>
    <message>
        <source>Could not get underlying device</source>
        <translation>Das zugrunde liegende Gerät ist nicht verfügbar</translation>
    </message>
    <message>
        <source>Could not open compression device: %1</source>
        <translation>Das Kompressionsgerät konnte nicht geöffnet werden: %1</translation>
    </message>
    <message>
        <source>Could not seek to file compressed size</source>
        <translation>Die Stelle mit der komprimierten Größe der Datei konnte nicht angesteuert werden</translation>
    </message>
    <message>
        <source>Could not seek to next entry</source>
        <translation>Der nächste Eintrag konnte nicht angesteuert werden</translation>
    </message>
    <message>
        <source>Could not seek to next file header: %1</source>
        <translation>Der nächste Dateikopf konnte nicht angesteuert werden: %1</translation>
    </message>
    <message>
        <source>Could not seek to next header token</source>
        <translation>Die nächste Kopfkennung konnte nicht angesteuert werden</translation>
    </message>
    <message>
        <source>Could not write central dir record: %1</source>
        <translation>Der Eintrag des zentralen Verzeichnisses konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>Could not write file header: %1</source>
        <translation>Der Dateikopf konnte nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>Could not write to the archive. Disk full?</source>
        <translation>In das Archiv konnte nicht geschrieben werden. Ist der Datenträger voll?</translation>
    </message>
    <message>
        <source>Error writing data: %1</source>
        <translation>Fehler beim Schreiben der Daten: %1</translation>
    </message>
    <message>
        <source>Invalid ZIP File. Broken ExtraField.</source>
        <translation>Ungültige ZIP-Datei. Beschädigtes Zusatzfeld (ExtraField).</translation>
    </message>
    <message>
        <source>Invalid ZIP file, central entry too short (not long enough for valid entry)</source>
        <translation>Ungültige ZIP-Datei: Ein Eintrag im zentralen Verzeichnis ist zu kurz für einen gültigen Eintrag</translation>
    </message>
    <message>
        <source>Invalid ZIP file, found empty entry name</source>
        <translation>Ungültige ZIP-Datei: Ein Eintrag hat einen leeren Namen</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Name not completely read (#2)</source>
        <translation>Ungültige ZIP-Datei. Ein Name wurde nicht vollständig gelesen (#2)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file.</source>
        <translation>Ungültige ZIP-Datei. Unerwartetes Dateiende.</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file. (#1)</source>
        <translation>Ungültige ZIP-Datei. Unerwartetes Dateiende. (#1)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file. (#5)</source>
        <translation>Ungültige ZIP-Datei. Unerwartetes Dateiende. (#5)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file. (Error code: %1)</source>
        <translation>Ungültige ZIP-Datei. Unerwartetes Dateiende. (Fehlercode: %1)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unrecognized header at offset %1</source>
        <translation>Ungültige ZIP-Datei. Unbekannter Kopf an Position %1</translation>
    </message>
    <message>
        <source>Member %1 is damaged: %2</source>
        <translation>Das Element %1 ist beschädigt: %2</translation>
    </message>
    <message>
        <source>No file or device</source>
        <translation>Weder Datei noch Gerät</translation>
    </message>
    <message>
        <source>it holds %1 bytes instead of %2</source>
        <translation>es enthält %1 Byte statt %2</translation>
    </message>
    <message>
        <source>it holds more than %1 bytes</source>
        <translation>es enthält mehr als %1 Byte</translation>
    </message>
    <message>
        <source>its CRC-32 is %1 instead of %2</source>
        <translation>seine CRC-32-Prüfsumme ist %1 statt %2</translation>
    </message>
    <message>
        <source>its compressed data is invalid</source>
        <translation>seine komprimierten Daten sind ungültig</translation>
    </message>
    <message>
        <source>its declared size of %1 bytes is impossible</source>
        <translation>seine angegebene Größe von %1 Byte ist unmöglich</translation>
    </message>
    <message>
        <source>Invalid ZIP file: the data of %1 overlaps that of %2</source>
        <translation>Ungültige ZIP-Datei: Die Daten von %1 überschneiden sich mit denen von %2</translation>
    </message>
    <message>
        <source>Cannot add %1: a directory of that name is in the archive</source>
        <translation>%1 kann nicht hinzugefügt werden: Im Archiv steht ein Verzeichnis dieses Namens</translation>
    </message>
    <message>
        <source>The archive of member %1 is closed</source>
        <translation>Das Archiv des Eintrags %1 ist geschlossen</translation>
    </message>
    <message>
        <source>%1 cannot be read: it was written since the archive was opened</source>
        <translation>%1 kann nicht gelesen werden: es wurde seit dem Öffnen des Archivs geschrieben</translation>
    </message>
    <message>
        <source>%1 cannot be read: its archive is not open</source>
        <translation>%1 kann nicht gelesen werden: sein Archiv ist nicht geöffnet</translation>
    </message>
    <message>
        <source>%1 is compressed with method %2, which this library cannot read</source>
        <translation>%1 ist mit der Methode %2 komprimiert, die diese Bibliothek nicht lesen kann</translation>
    </message>
    <message>
        <source>%1 is encrypted (%2): a password is needed</source>
        <translation>%1 ist verschlüsselt (%2): ein Passwort wird benötigt</translation>
    </message>
    <message>
        <source>%1 is encrypted in a way this library cannot read</source>
        <translation>%1 ist auf eine Weise verschlüsselt, die diese Bibliothek nicht lesen kann</translation>
    </message>
    <message>
        <source>%1 is too large to be held in memory: read it through createDevice()</source>
        <translation>%1 ist zu groß, um im Speicher gehalten zu werden: lesen Sie es mit createDevice()</translation>
    </message>
    <message>
        <source>AES decryption failed</source>
        <translation>Die AES-Entschlüsselung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>AES encryption could not start</source>
        <translation>Die AES-Verschlüsselung konnte nicht beginnen</translation>
    </message>
    <message>
        <source>AES encryption failed</source>
        <translation>Die AES-Verschlüsselung ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>Member %1 cannot be decrypted: wrong password, or the member is damaged (%2)</source>
        <translation>Das Element %1 kann nicht entschlüsselt werden: falsches Passwort, oder das Element ist beschädigt (%2)</translation>
    </message>
    <message>
        <source>Member %1 is damaged: its encryption header cannot be read</source>
        <translation>Das Element %1 ist beschädigt: sein Verschlüsselungskopf kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>Wrong password for %1</source>
        <translation>Falsches Passwort für %1</translation>
    </message>
    <message>
        <source>its authentication code does not match</source>
        <translation>sein Authentifizierungscode stimmt nicht überein</translation>
    </message>
    <message>
        <source>its local header is not where the central directory says</source>
        <translation>sein lokaler Kopf steht nicht dort, wo das zentrale Verzeichnis es angibt</translation>
    </message>
    <message>
        <source>no random bytes for the encryption header</source>
        <translation>keine Zufallsbytes für den Verschlüsselungskopf</translation>
    </message>
    <message>
        <source>no random bytes for the salt</source>
        <translation>keine Zufallsbytes für das Salz</translation>
    </message>
    <message>
        <source>the archive ends inside it</source>
        <translation>das Archiv endet mitten darin</translation>
    </message>
    <message>
        <source>Could not encrypt %1: %2</source>
        <translation>%1 konnte nicht verschlüsselt werden: %2</translation>
    </message>
    <message>
        <source>Member %1 grew past 4 GiB beyond the size it was announced with</source>
        <translation>Das Element %1 ist über die angekündigte Größe hinaus auf mehr als 4 GiB angewachsen</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unrecognized header</source>
        <translation>Ungültige ZIP-Datei. Unbekannter Kopf</translation>
    </message>
    <message>
        <source>Reading the archive failed</source>
        <translation>Das Lesen des Archivs ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>The decoder of %1 does not start</source>
        <translation>Der Decoder für %1 startet nicht</translation>
    </message>
    <message>
        <source>its CRC-32 does not match</source>
        <translation>seine CRC-32-Prüfsumme stimmt nicht</translation>
    </message>
    <message>
        <source>its data descriptor does not match its data</source>
        <translation>sein Datendeskriptor passt nicht zu seinen Daten</translation>
    </message>
    <message>
        <source>The link %1 cannot be read: %2</source>
        <translation>Der Link %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>its target does not match its record</source>
        <translation>sein Ziel passt nicht zu seinem Eintrag</translation>
    </message>
    <message>
        <source>its target is not stored or deflated, or too long</source>
        <translation>sein Ziel ist weder gespeichert noch mit Deflate komprimiert, oder es ist zu lang</translation>
    </message>
    <message>
        <source>Application error: cannot remove %1 while %2 is being written</source>
        <translation>Anwendungsfehler: %1 kann nicht entfernt werden, während %2 geschrieben wird</translation>
    </message>
    <message>
        <source>Application error: cannot rename %1 while %2 is being written</source>
        <translation>Anwendungsfehler: %1 kann nicht umbenannt werden, während %2 geschrieben wird</translation>
    </message>
    <message>
        <source>Cannot rename %1: %2</source>
        <translation>%1 kann nicht umbenannt werden: %2</translation>
    </message>
    <message>
        <source>Cannot rename %1: it was written since the archive was opened</source>
        <translation>%1 kann nicht umbenannt werden: es wurde seit dem Öffnen des Archivs geschrieben</translation>
    </message>
    <message>
        <source>Cannot rename %1: its headers cannot be read</source>
        <translation>%1 kann nicht umbenannt werden: seine Header können nicht gelesen werden</translation>
    </message>
    <message>
        <source>Cannot rename %1: the archive ends inside it</source>
        <translation>%1 kann nicht umbenannt werden: das Archiv endet mittendrin</translation>
    </message>
    <message>
        <source>The central directory of %1 is damaged: the archive can be read but not updated</source>
        <translation>Das zentrale Verzeichnis von %1 ist beschädigt: das Archiv kann gelesen, aber nicht geändert werden</translation>
    </message>
    <message>
        <source>The central directory of this archive is damaged: it can be read but not updated</source>
        <translation>Das zentrale Verzeichnis dieses Archivs ist beschädigt: es kann gelesen, aber nicht geändert werden</translation>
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
    <message>
        <source>A file stands where %1 needs a directory</source>
        <translation>Wo %1 ein Verzeichnis braucht, steht eine Datei</translation>
    </message>
    <message>
        <source>Application error: %1 is still being written</source>
        <translation>Anwendungsfehler: %1 wird noch geschrieben</translation>
    </message>
    <message>
        <source>Application error: %1 of the %2 bytes announced for %3 written</source>
        <translation>Anwendungsfehler: Nur %1 der für %3 angekündigten %2 Byte wurden geschrieben</translation>
    </message>
    <message>
        <source>Application error: %1 was announced with %2 bytes, finished with %3</source>
        <translation>Anwendungsfehler: %1 wurde mit %2 Byte angekündigt und mit %3 abgeschlossen</translation>
    </message>
    <message>
        <source>Application error: invalid size %1 for %2</source>
        <translation>Anwendungsfehler: ungültige Größe %1 für %2</translation>
    </message>
    <message>
        <source>Application error: more than the %1 bytes announced for %2 written</source>
        <translation>Anwendungsfehler: mehr als die für %2 angekündigten %1 Byte geschrieben</translation>
    </message>
    <message>
        <source>Application error: no file is being written</source>
        <translation>Anwendungsfehler: Es wird gerade keine Datei geschrieben</translation>
    </message>
    <message>
        <source>The path %1 is nested too deeply</source>
        <translation>Der Pfad %1 ist zu tief verschachtelt</translation>
    </message>
    <message>
        <source>The operation was cancelled</source>
        <translation>Der Vorgang wurde abgebrochen</translation>
    </message>
    <message>
        <source>Application error: %1 names a directory, not a file or link</source>
        <translation>Anwendungsfehler: %1 bezeichnet ein Verzeichnis, keine Datei und keinen Link</translation>
    </message>
    <message>
        <source>Application error: a member needs a name</source>
        <translation>Anwendungsfehler: Ein Eintrag braucht einen Namen</translation>
    </message>
    <message>
        <source>Could not create %1: %2</source>
        <translation>%1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Could not create the folder %1: %2</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Could not create the folder %1: a file stands in its place</source>
        <translation>Der Ordner %1 konnte nicht angelegt werden: An seiner Stelle steht eine Datei</translation>
    </message>
    <message>
        <source>Could not create the hard link %1: %2</source>
        <translation>Der harte Link %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Could not create the symbolic link %1: %2</source>
        <translation>Der symbolische Link %1 konnte nicht angelegt werden: %2</translation>
    </message>
    <message>
        <source>Could not read %1 from the archive</source>
        <translation>%1 konnte nicht aus dem Archiv gelesen werden</translation>
    </message>
    <message>
        <source>Could not read %1 from the archive: %2</source>
        <translation>%1 konnte nicht aus dem Archiv gelesen werden: %2</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>%1 konnte nicht geschrieben werden: %2</translation>
    </message>
    <message>
        <source>Refusing to extract a file named %1</source>
        <translation>Eine Datei namens %1 wird nicht entpackt</translation>
    </message>
    <message>
        <source>Refusing to extract through %1, which leads outside of %2</source>
        <translation>Es wird nicht durch %1 entpackt, das aus %2 hinausführt</translation>
    </message>
    <message>
        <source>The archive ends inside %1: %2 of its %3 bytes are there</source>
        <translation>Das Archiv endet innerhalb von %1: %2 seiner %3 Bytes sind vorhanden</translation>
    </message>
    <message>
        <source>The hard link %1 names %2, which is not a file extracted inside %3</source>
        <translation>Der harte Link %1 verweist auf %2, das keine innerhalb von %3 entpackte Datei ist</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1 cannot be read: its archive is not open</source>
        <translation>%1 kann nicht gelesen werden: sein Archiv ist nicht geöffnet</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 existiert nicht</translation>
    </message>
    <message>
        <source>%1 holds compressed data that is not a tar archive</source>
        <translation>%1 enthält komprimierte Daten, die kein Tar-Archiv sind</translation>
    </message>
    <message>
        <source>%1 is a directory</source>
        <translation>%1 ist ein Verzeichnis</translation>
    </message>
    <message>
        <source>%1 is cut short: the archive holds %2 of its %3 bytes</source>
        <translation>%1 ist abgeschnitten: Das Archiv enthält %2 seiner %3 Bytes</translation>
    </message>
    <message>
        <source>%1 is not an archive of a format this library reads</source>
        <translation>%1 ist kein Archiv in einem Format, das diese Bibliothek liest</translation>
    </message>
    <message>
        <source>%1 is not in the archive</source>
        <translation>%1 ist nicht im Archiv</translation>
    </message>
    <message>
        <source>A Qt resource collection can only be read from a file</source>
        <translation>Eine Qt-Ressourcensammlung kann nur aus einer Datei gelesen werden</translation>
    </message>
    <message>
        <source>A compressed tar archive on a device can be read or written, not updated</source>
        <translation>Ein komprimiertes Tar-Archiv auf einem Gerät kann gelesen oder geschrieben, aber nicht aktualisiert werden</translation>
    </message>
    <message>
        <source>An archive cannot be read from a sequential device such as a pipe or a socket</source>
        <translation>Ein Archiv kann nicht von einem sequenziellen Gerät wie einer Pipe oder einem Socket gelesen werden</translation>
    </message>
    <message>
        <source>Cannot change %1: the archive is not open for writing</source>
        <translation>%1 kann nicht geändert werden: Das Archiv ist nicht zum Schreiben geöffnet</translation>
    </message>
    <message>
        <source>Cannot rename %1 to %2</source>
        <translation>%1 kann nicht in %2 umbenannt werden</translation>
    </message>
    <message>
        <source>Cannot rename %1 to %2: %2 exists</source>
        <translation>%1 kann nicht in %2 umbenannt werden: %2 existiert bereits</translation>
    </message>
    <message>
        <source>Cannot rename %1 to %2: a part of that path is a file</source>
        <translation>%1 kann nicht in %2 umbenannt werden: Ein Teil dieses Pfades ist eine Datei</translation>
    </message>
    <message>
        <source>The archive format to write on a device without a file name cannot be told; make the format&apos;s own class</source>
        <translation>Auf einem Gerät ohne Dateinamen lässt sich das zu schreibende Archivformat nicht bestimmen; verwenden Sie die Klasse des Formats selbst</translation>
    </message>
    <message>
        <source>The device holds compressed data that is not a tar archive</source>
        <translation>Das Gerät enthält komprimierte Daten, die kein Tar-Archiv sind</translation>
    </message>
    <message>
        <source>The device holds no archive of a format this library reads</source>
        <translation>Das Gerät enthält kein Archiv in einem Format, das diese Bibliothek liest</translation>
    </message>
    <message>
        <source>The device is not open for reading</source>
        <translation>Das Gerät ist nicht zum Lesen geöffnet</translation>
    </message>
    <message>
        <source>The name %1 does not tell the archive format to write (such as .tar.gz, .zip or .7z)</source>
        <translation>Der Name %1 gibt kein zu schreibendes Archivformat an (etwa .tar.gz, .zip oder .7z)</translation>
    </message>
    <message>
        <source>This archive format cannot remove or rename members</source>
        <translation>Dieses Archivformat kann keine Einträge entfernen oder umbenennen</translation>
    </message>
    <message>
        <source>%1 cannot be a file name</source>
        <translation>%1 kann kein Dateiname sein</translation>
    </message>
    <message>
        <source>%1 exists and was kept</source>
        <translation>%1 existiert und wurde beibehalten</translation>
    </message>
    <message>
        <source>%1 would lie outside of %2; its contents went into %2</source>
        <translation>%1 läge außerhalb von %2; sein Inhalt wurde nach %2 geschrieben</translation>
    </message>
    <message>
        <source>Extraction into %1 left out members whose names would have led outside of it</source>
        <translation>Beim Entpacken nach %1 wurden Einträge ausgelassen, deren Namen aus diesem Ordner hinausgeführt hätten</translation>
    </message>
    <message>
        <source>Refusing to replace %1, which exists</source>
        <translation>%1 existiert bereits und wird nicht ersetzt</translation>
    </message>
    <message>
        <source>The hard link %1 names %2, which is not a file in the archive</source>
        <translation>Der harte Link %1 verweist auf %2, das keine Datei im Archiv ist</translation>
    </message>
    <message>
        <source>%1 is stored as an absolute path; it was written below %2</source>
        <translation>%1 ist mit absolutem Pfad gespeichert; es wurde unterhalb von %2 geschrieben</translation>
    </message>
</context>
<context>
    <name>VypackPrivate</name>
    <message>
        <source>Unknown error</source>
        <translation>Unbekannter Fehler</translation>
    </message>
</context>
<context>
    <name>VypackReader</name>
    <message>
        <source>%1 is a directory</source>
        <translation>%1 ist ein Verzeichnis</translation>
    </message>
    <message>
        <source>Could not open %1: %2</source>
        <translation>%1 konnte nicht geöffnet werden: %2</translation>
    </message>
    <message>
        <source>Could not open the device for reading: %1</source>
        <translation>Das Gerät konnte nicht zum Lesen geöffnet werden: %1</translation>
    </message>
    <message>
        <source>Could not read the archive: %1</source>
        <translation>Das Archiv konnte nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>No file name or device was given</source>
        <translation>Es wurde kein Dateiname und kein Gerät angegeben</translation>
    </message>
    <message>
        <source>The archive cannot be read</source>
        <translation>Das Archiv kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>The archive is damaged</source>
        <translation>Das Archiv ist beschädigt</translation>
    </message>
    <message>
        <source>The data is no tar, zip or ar archive</source>
        <translation>Die Daten sind kein Tar-, Zip- oder Ar-Archiv</translation>
    </message>
    <message>
        <source>The device is not open for reading</source>
        <translation>Das Gerät ist nicht zum Lesen geöffnet</translation>
    </message>
    <message>
        <source>The operation was cancelled</source>
        <translation>Der Vorgang wurde abgebrochen</translation>
    </message>
    <message>
        <source>The reader has moved past this entry</source>
        <translation>Der Leser ist über diesen Eintrag hinaus</translation>
    </message>
</context>
<context>
    <name>VypackTool</name>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 existiert nicht</translation>
    </message>
    <message>
        <source>%1 does not take the value &apos;%2&apos;; see &apos;vypack %3 --help&apos;</source>
        <translation>%1 nimmt den Wert „%2“ nicht an; siehe „vypack %3 --help“</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>noch %1</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 braucht einen Wert</translation>
    </message>
    <message>
        <source>%1 needs an archive</source>
        <translation>%1 braucht ein Archiv</translation>
    </message>
    <message>
        <source>%1 needs the files to add after the archive</source>
        <translation>%1 braucht nach dem Archiv die Dateien, die hinzukommen sollen</translation>
    </message>
    <message>
        <source>%1 needs the members to act on after the archive</source>
        <translation>%1 braucht nach dem Archiv die Einträge, um die es geht</translation>
    </message>
    <message>
        <source>%1 of its %2 bytes are there</source>
        <translation>%1 seiner %2 Bytes sind vorhanden</translation>
    </message>
    <message>
        <source>%1 takes no value</source>
        <translation>%1 nimmt keinen Wert an</translation>
    </message>
    <message>
        <source>%1 writes a named archive, not standard output</source>
        <translation>%1 schreibt ein Archiv mit Namen, nicht die Standardausgabe</translation>
    </message>
    <message>
        <source>%1: %2 files intact</source>
        <translation>%1: %2 Dateien unversehrt</translation>
    </message>
    <message>
        <source>%1: %2 of %3 files damaged or not checked</source>
        <translation>%1: %2 von %3 Dateien beschädigt oder nicht geprüft</translation>
    </message>
    <message>
        <source>%1: a file needs a name in the archive</source>
        <translation>%1: eine Datei braucht einen Namen im Archiv</translation>
    </message>
    <message>
        <source>%1: cannot be added: %2</source>
        <translation>%1: kann nicht hinzugefügt werden: %2</translation>
    </message>
    <message>
        <source>%1: cannot be read: %2</source>
        <translation>%1: kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>%1: cannot be removed: %2</source>
        <translation>%1: kann nicht entfernt werden: %2</translation>
    </message>
    <message>
        <source>%1: damaged: %2</source>
        <translation>%1: beschädigt: %2</translation>
    </message>
    <message>
        <source>%1: exists, kept</source>
        <translation>%1: vorhanden, behalten</translation>
    </message>
    <message>
        <source>%1: intact</source>
        <translation>%1: unversehrt</translation>
    </message>
    <message>
        <source>%1: is a folder</source>
        <translation>%1: ist ein Ordner</translation>
    </message>
    <message>
        <source>%1: is a symbolic link</source>
        <translation>%1: ist ein symbolischer Link</translation>
    </message>
    <message>
        <source>%1: is the archive itself; left out</source>
        <translation>%1: ist das Archiv selbst; ausgelassen</translation>
    </message>
    <message>
        <source>%1: not a file, folder or link; left out</source>
        <translation>%1: weder Datei noch Ordner noch Link; ausgelassen</translation>
    </message>
    <message>
        <source>%1: not checked: %2</source>
        <translation>%1: nicht geprüft: %2</translation>
    </message>
    <message>
        <source>%1: not extracted: %2</source>
        <translation>%1: nicht entpackt: %2</translation>
    </message>
    <message>
        <source>%1: not found in the archive</source>
        <translation>%1: nicht im Archiv gefunden</translation>
    </message>
    <message>
        <source>%1: refused: %2</source>
        <translation>%1: verweigert: %2</translation>
    </message>
    <message>
        <source>%1: removed</source>
        <translation>%1: entfernt</translation>
    </message>
    <message>
        <source>%1: written into %2: %3</source>
        <translation>%1: nach %2 geschrieben: %3</translation>
    </message>
    <message>
        <source>--%1 does not apply to %2</source>
        <translation>--%1 gilt nicht für %2</translation>
    </message>
    <message>
        <source>--json and --verbose do not go together</source>
        <translation>--json und --verbose passen nicht zusammen</translation>
    </message>
    <message>
        <source>ARCHIVE - reads standard input. Formats are read from the content, and written as the archive&apos;s name says.</source>
        <translation>ARCHIV „-“ liest die Standardeingabe. Formate werden beim Lesen am Inhalt erkannt und beim Schreiben nach dem Namen des Archivs gewählt.</translation>
    </message>
    <message>
        <source>Add the FILEs and folders named to ARCHIVE (made if missing); a member of the same name is replaced.</source>
        <translation>Fügt die genannten Dateien und Ordner zu ARCHIV hinzu (das angelegt wird, wenn es fehlt); ein Eintrag gleichen Namens wird ersetzt.</translation>
    </message>
    <message>
        <source>Adding</source>
        <translation>Hinzufügen</translation>
    </message>
    <message>
        <source>Cannot make a temporary file for standard input: %1</source>
        <translation>Keine temporäre Datei für die Standardeingabe möglich: %1</translation>
    </message>
    <message>
        <source>Cannot open %1</source>
        <translation>%1 lässt sich nicht öffnen</translation>
    </message>
    <message>
        <source>Cannot open %1 for writing</source>
        <translation>%1 lässt sich nicht zum Schreiben öffnen</translation>
    </message>
    <message>
        <source>Cannot read standard input: %1</source>
        <translation>Die Standardeingabe lässt sich nicht lesen: %1</translation>
    </message>
    <message>
        <source>Cannot read the password file %1: %2</source>
        <translation>Die Passwortdatei %1 lässt sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 lässt sich nicht schreiben: %2</translation>
    </message>
    <message>
        <source>Cannot write the temporary copy of standard input: %1</source>
        <translation>Die temporäre Kopie der Standardeingabe lässt sich nicht schreiben: %1</translation>
    </message>
    <message>
        <source>Cannot write to standard output</source>
        <translation>In die Standardausgabe lässt sich nicht schreiben</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Befehle:</translation>
    </message>
    <message>
        <source>Create ARCHIVE from the FILEs and folders named, replacing a file of that name. The format comes from the name: .tar, .tar.gz or .tgz, .tar.bz2, .tar.xz, .tar.zst, .zip, .7z.</source>
        <translation>Erstellt ARCHIV aus den genannten Dateien und Ordnern und ersetzt eine Datei dieses Namens. Das Format ergibt sich aus dem Namen: .tar, .tar.gz oder .tgz, .tar.bz2, .tar.xz, .tar.zst, .zip, .7z.</translation>
    </message>
    <message>
        <source>Exit status: 0 done; 1 some members were damaged, refused, missing or not added; 2 a usage error, or an archive that cannot be read or is none; 130 interrupted.</source>
        <translation>Rückgabewert: 0 erledigt; 1 einige Einträge waren beschädigt, verweigert, fehlten oder wurden nicht hinzugefügt; 2 ein Bedienfehler, oder ein Archiv, das sich nicht lesen lässt oder keines ist; 130 abgebrochen.</translation>
    </message>
    <message>
        <source>Extract ARCHIVE (or the MEMBERs named). Without -C, an archive holding one folder or file is extracted here as it is, and one holding several goes into a new folder named after the archive.</source>
        <translation>Entpackt ARCHIV (oder nur die genannten Einträge). Ohne -C wird ein Archiv mit einem einzigen Ordner oder einer einzigen Datei hier so entpackt, wie es ist, und eines mit mehreren in einen neuen Ordner, der nach dem Archiv benannt ist.</translation>
    </message>
    <message>
        <source>Extracting</source>
        <translation>Entpacken</translation>
    </message>
    <message>
        <source>Extracting into %1</source>
        <translation>Entpacke nach %1</translation>
    </message>
    <message>
        <source>Extraction failed</source>
        <translation>Das Entpacken ist fehlgeschlagen</translation>
    </message>
    <message>
        <source>List the members of ARCHIVE (or the MEMBERs named, with what is below them).</source>
        <translation>Listet die Einträge von ARCHIV auf (oder nur die genannten, mit allem darunter).</translation>
    </message>
    <message>
        <source>Lists, extracts, creates, updates and tests archives: tar (plain or compressed with gzip, bzip2, xz, lzma or zstd), zip and 7z, and reads ar archives and Qt resource collections.</source>
        <translation>Listet, entpackt, erstellt, ergänzt und prüft Archive: tar (unkomprimiert oder mit gzip, bzip2, xz, lzma oder zstd komprimiert), zip und 7z, und liest ar-Archive und Qt-Ressourcensammlungen.</translation>
    </message>
    <message>
        <source>Opening</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Optionen:</translation>
    </message>
    <message>
        <source>Password for %1: </source>
        <translation>Passwort für %1: </translation>
    </message>
    <message>
        <source>Read every member and check every checksum the format has; name the damaged members.</source>
        <translation>Liest jeden Eintrag und prüft jede Prüfsumme, die das Format hat; nennt die beschädigten Einträge.</translation>
    </message>
    <message>
        <source>Reading</source>
        <translation>Lesen</translation>
    </message>
    <message>
        <source>Reading standard input</source>
        <translation>Lese die Standardeingabe</translation>
    </message>
    <message>
        <source>Remove the MEMBERs (a folder with everything below it) from ARCHIVE.</source>
        <translation>Entfernt die genannten Einträge (einen Ordner mit allem darunter) aus ARCHIV.</translation>
    </message>
    <message>
        <source>Removing leading &apos;../&apos; from member names</source>
        <translation>Entferne führendes „../“ aus den Namen der Einträge</translation>
    </message>
    <message>
        <source>Removing leading &apos;/&apos; from member names</source>
        <translation>Entferne führendes „/“ aus den Namen der Einträge</translation>
    </message>
    <message>
        <source>Testing</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>Usage: vypack %1 [OPTIONS] %2</source>
        <translation>Aufruf: vypack %1 [OPTIONEN] %2</translation>
    </message>
    <message>
        <source>Usage: vypack COMMAND [OPTIONS] ARCHIVE [NAME...]</source>
        <translation>Aufruf: vypack BEFEHL [OPTIONEN] ARCHIV [NAME...]</translation>
    </message>
    <message>
        <source>Write the contents of the MEMBERs to standard output.</source>
        <translation>Schreibt den Inhalt der genannten Einträge in die Standardausgabe.</translation>
    </message>
    <message>
        <source>Writing</source>
        <translation>Schreiben</translation>
    </message>
    <message>
        <source>compress (and decode xz) on N threads; 0, the default, uses every core</source>
        <translation>auf N Threads komprimieren (und xz entpacken); 0, die Vorgabe, nutzt jeden Kern</translation>
    </message>
    <message>
        <source>damaged</source>
        <translation>beschädigt</translation>
    </message>
    <message>
        <source>drop the first N folders of every member&apos;s path; shorter paths are left out</source>
        <translation>die ersten N Ordner aus dem Pfad jedes Eintrags weglassen; kürzere Pfade werden ausgelassen</translation>
    </message>
    <message>
        <source>extract: into DIR, made if missing, as the archive lays it out; create, add: take the FILEs from DIR</source>
        <translation>extract: nach ORDNER, angelegt wenn er fehlt, so wie das Archiv es anordnet; create, add: die Dateien aus ORDNER nehmen</translation>
    </message>
    <message>
        <source>leave out what matches GLOB (a name, or a part of a path; * and ? match &apos;/&apos; too); may be repeated</source>
        <translation>auslassen, worauf MUSTER passt (ein Name oder ein Teil eines Pfades; * und ? passen auch auf „/“); mehrfach möglich</translation>
    </message>
    <message>
        <source>list: mode, owner, size and date as tar -tv shows them; else name each member</source>
        <translation>list: Modus, Besitzer, Größe und Datum, wie tar -tv sie zeigt; sonst jeden Eintrag nennen</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>kein Befehl angegeben</translation>
    </message>
    <message>
        <source>no data</source>
        <translation>keine Daten</translation>
    </message>
    <message>
        <source>no progress bar and no notes; errors are still shown</source>
        <translation>kein Fortschrittsbalken und keine Hinweise; Fehler werden weiter gezeigt</translation>
    </message>
    <message>
        <source>one JSON object a line for each member (the schema is in vypack(1))</source>
        <translation>ein JSON-Objekt je Zeile für jeden Eintrag (das Schema steht in vypack(1))</translation>
    </message>
    <message>
        <source>read the password from the first line of FILE</source>
        <translation>das Passwort aus der ersten Zeile von DATEI lesen</translation>
    </message>
    <message>
        <source>see &apos;vypack --help&apos;</source>
        <translation>siehe „vypack --help“</translation>
    </message>
    <message>
        <source>show the version</source>
        <translation>die Version zeigen</translation>
    </message>
    <message>
        <source>show this help</source>
        <translation>diese Hilfe zeigen</translation>
    </message>
    <message>
        <source>standard input</source>
        <translation>Standardeingabe</translation>
    </message>
    <message>
        <source>the password of an encrypted archive (other users can see it in the process list: prefer the prompt, --password-file or VYPACK_PASSWORD)</source>
        <translation>das Passwort eines verschlüsselten Archivs (andere Benutzer sehen es in der Prozessliste: besser die Abfrage, --password-file oder VYPACK_PASSWORD)</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>unbekannter Befehl „%1“</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>unbekannter Fehler</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>unbekannte Option „%1“</translation>
    </message>
    <message>
        <source>unknown option &apos;-%1&apos;</source>
        <translation>unbekannte Option „-%1“</translation>
    </message>
    <message>
        <source>vypack COMMAND --help shows the options of a command.</source>
        <translation>vypack BEFEHL --help zeigt die Optionen eines Befehls.</translation>
    </message>
    <message>
        <source>warning: %1</source>
        <translation>Warnung: %1</translation>
    </message>
    <message>
        <source>what to do with files that exist: replace (the default), skip or fail</source>
        <translation>was mit vorhandenen Dateien geschieht: replace (ersetzen, die Vorgabe), skip (behalten) oder fail (abbrechen)</translation>
    </message>
    <message>
        <source>write TYPE (tar, tar.gz, tar.bz2, tar.xz, tar.zst, zip, 7z) whatever the name</source>
        <translation>TYP schreiben (tar, tar.gz, tar.bz2, tar.xz, tar.zst, zip, 7z), wie auch immer der Name lautet</translation>
    </message>
    <message>
        <source>ARCHIVE FILE...</source>
        <translation>ARCHIV DATEI...</translation>
    </message>
    <message>
        <source>ARCHIVE MEMBER...</source>
        <translation>ARCHIV EINTRAG...</translation>
    </message>
    <message>
        <source>ARCHIVE [MEMBER...]</source>
        <translation>ARCHIV [EINTRAG...]</translation>
    </message>
    <message>
        <source>DIR</source>
        <translation>ORDNER</translation>
    </message>
    <message>
        <source>FILE</source>
        <translation>DATEI</translation>
    </message>
    <message>
        <source>GLOB</source>
        <translation>MUSTER</translation>
    </message>
    <message>
        <source>MODE</source>
        <translation>MODUS</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation>PASSWORT</translation>
    </message>
    <message>
        <source>TYPE</source>
        <translation>TYP</translation>
    </message>
    <message>
        <source>%1: a folder stands in its place; kept</source>
        <translation>%1: an seiner Stelle steht ein Ordner; behalten</translation>
    </message>
    <message>
        <source>Cannot make a folder here: %1</source>
        <translation>Hier lässt sich kein Ordner anlegen: %1</translation>
    </message>
    <message>
        <source>Cannot move %1 to %2: %3</source>
        <translation>%1 lässt sich nicht nach %2 verschieben: %3</translation>
    </message>
    <message>
        <source>Cannot replace %1: %2</source>
        <translation>%1 lässt sich nicht ersetzen: %2</translation>
    </message>
    <message>
        <source>Extracted into %1</source>
        <translation>Nach %1 entpackt</translation>
    </message>
    <message>
        <source>Refusing to replace %1, which exists</source>
        <translation>%1 ist vorhanden und wird nicht ersetzt</translation>
    </message>
    <message>
        <source>LEVEL</source>
        <translation>STUFE</translation>
    </message>
    <message>
        <source>the compression level: 0 (store, or fastest) to 9 (smallest); zstd up to 19, or 22; default the codec&apos;s</source>
        <translation>die Kompressionsstufe: 0 (speichern oder am schnellsten) bis 9 (am kleinsten); zstd bis 19 oder 22; sonst die Vorgabe des Codecs</translation>
    </message>
    <message>
        <source>%1: not read: %2</source>
        <translation>%1: nicht gelesen: %2</translation>
    </message>
    <message>
        <source>a password is needed: give it with -p, --password-file or VYPACK_PASSWORD</source>
        <translation>ein Passwort wird benötigt: mit -p, --password-file oder VYPACK_PASSWORD angeben</translation>
    </message>
    <message>
        <source>also show the library&apos;s own warnings and debug messages, for bug reports</source>
        <translation>auch die Warnungen und Debug-Meldungen der Bibliothek selbst zeigen, für Fehlerberichte</translation>
    </message>
    <message>
        <source>the library met problems it worked around; --debug shows them</source>
        <translation>die Bibliothek ist auf Probleme gestoßen, die sie umgangen hat; --debug zeigt sie</translation>
    </message>
    <message>
        <source>Could not read %1: %2</source>
        <translation>%1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>The compressed data is damaged: %1</source>
        <translation>Die komprimierten Daten sind beschädigt: %1</translation>
    </message>
    <message>
        <source>the compressed data cannot be decoded</source>
        <translation>die komprimierten Daten können nicht dekodiert werden</translation>
    </message>
    <message>
        <source>%1: only zip and 7z archives can be encrypted</source>
        <translation>%1: nur zip- und 7z-Archive lassen sich verschlüsseln</translation>
    </message>
    <message>
        <source>7z: encrypt the member names too, so that the archive lists only with the password (implies --encrypt; zip cannot hide its names)</source>
        <translation>7z: auch die Namen der Einträge verschlüsseln, sodass sich das Archiv nur mit dem Passwort auflisten lässt (schließt --encrypt ein; zip kann seine Namen nicht verbergen)</translation>
    </message>
    <message>
        <source>Password to encrypt %1 with: </source>
        <translation>Passwort zum Verschlüsseln von %1: </translation>
    </message>
    <message>
        <source>The same password again: </source>
        <translation>Dasselbe Passwort noch einmal: </translation>
    </message>
    <message>
        <source>an empty password cannot encrypt; nothing was written</source>
        <translation>mit einem leeren Passwort lässt sich nicht verschlüsseln; nichts wurde geschrieben</translation>
    </message>
    <message>
        <source>encrypt the new members with PASSWORD (zip and 7z: AES-256; tar cannot be encrypted), and read an encrypted archive with it; other users can see it in the process list: prefer --encrypt or --password-file</source>
        <translation>die neuen Einträge mit PASSWORT verschlüsseln (zip und 7z: AES-256; tar lässt sich nicht verschlüsseln) und ein verschlüsseltes Archiv damit lesen; andere Benutzer sehen es in der Prozessliste: besser --encrypt oder --password-file</translation>
    </message>
    <message>
        <source>encrypt with the password on the first line of FILE</source>
        <translation>mit dem Passwort aus der ersten Zeile von DATEI verschlüsseln</translation>
    </message>
    <message>
        <source>no password given; nothing was written</source>
        <translation>kein Passwort angegeben; nichts wurde geschrieben</translation>
    </message>
    <message>
        <source>no terminal to ask for the password on: give it with -p, --password-file or VYPACK_PASSWORD</source>
        <translation>kein Terminal, an dem das Passwort abgefragt werden kann: mit -p, --password-file oder VYPACK_PASSWORD angeben</translation>
    </message>
    <message>
        <source>standard input is not a terminal to ask for the password on: give it with -p, --password-file or VYPACK_PASSWORD</source>
        <translation>die Standardeingabe ist kein Terminal, an dem das Passwort abgefragt werden kann: mit -p, --password-file oder VYPACK_PASSWORD angeben</translation>
    </message>
    <message>
        <source>tar archives cannot be encrypted; use zip or 7z</source>
        <translation>tar-Archive lassen sich nicht verschlüsseln; zip oder 7z verwenden</translation>
    </message>
    <message>
        <source>the two passwords differ; nothing was written</source>
        <translation>die beiden Passwörter sind verschieden; nichts wurde geschrieben</translation>
    </message>
    <message>
        <source>zip archives cannot hide their member names; --encrypt-names needs a 7z archive</source>
        <translation>zip-Archive können die Namen ihrer Einträge nicht verbergen; --encrypt-names braucht ein 7z-Archiv</translation>
    </message>
    <message>
        <source>encrypt the new members with the password in VYPACK_PASSWORD, else with one asked twice on the terminal; without this option, -p or --password-file nothing is encrypted</source>
        <translation>die neuen Einträge mit dem Passwort aus VYPACK_PASSWORD verschlüsseln, sonst mit einem, das zweimal am Terminal abgefragt wird; ohne diese Option, -p oder --password-file wird nichts verschlüsselt</translation>
    </message>
</context>
</TS>
