<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
<context>
    <name>Vy7Zip</name>
    <message>
        <source>Bad CRC</source>
        <translation>Somme de contrôle CRC incorrecte</translation>
    </message>
    <message>
        <source>Bad next header CRC</source>
        <translation>Somme de contrôle CRC de l’en-tête suivant incorrecte</translation>
    </message>
    <message>
        <source>Check signature failed</source>
        <translation>Échec de la vérification de la signature</translation>
    </message>
    <message>
        <source>Could not get underlying device</source>
        <translation>Impossible d’obtenir le périphérique sous-jacent</translation>
    </message>
    <message>
        <source>Error in header</source>
        <translation>Erreur dans l’en-tête</translation>
    </message>
    <message>
        <source>Error reading MTime</source>
        <translation>Erreur de lecture de MTime</translation>
    </message>
    <message>
        <source>Error reading modification time</source>
        <translation>Erreur de lecture de la date de modification</translation>
    </message>
    <message>
        <source>Error while reading header</source>
        <translation>Erreur lors de la lecture de l’en-tête</translation>
    </message>
    <message>
        <source>Error while reading main streams information</source>
        <translation>Erreur lors de la lecture des informations sur les flux principaux</translation>
    </message>
    <message>
        <source>Failed read next header size; should read %1, read %2</source>
        <translation>Lecture incomplète de l’en-tête suivant : %1 octets attendus, %2 octets lus</translation>
    </message>
    <message>
        <source>Invalid</source>
        <translation>Données invalides dans l’en-tête</translation>
    </message>
    <message>
        <source>Next header size is less than zero</source>
        <translation>La taille de l’en-tête suivant est négative</translation>
    </message>
    <message>
        <source>Next header size is too big</source>
        <translation>L’en-tête suivant est trop grand</translation>
    </message>
    <message>
        <source>Not implemented</source>
        <translation>Non implémenté</translation>
    </message>
    <message>
        <source>Read header failed</source>
        <translation>Impossible de lire l’en-tête</translation>
    </message>
    <message>
        <source>Read size failed (checkRecordsSize: %1, d-&gt;pos - ppp: %2, size: %3)</source>
        <translation>La taille lue ne correspond pas (checkRecordsSize : %1, d-&gt;pos - ppp : %2, size : %3)</translation>
    </message>
    <message>
        <source>Wrong header type</source>
        <translation>Type d’en-tête incorrect</translation>
    </message>
    <message>
        <source>Application error: 7-Zip file must be open before being written into</source>
        <translation>Erreur de l’application : le fichier 7-Zip doit être ouvert avant qu’on y écrive</translation>
    </message>
    <message>
        <source>Application error: attempted to write into non-writable 7-Zip file</source>
        <translation>Erreur de l’application : tentative d’écriture dans un fichier 7-Zip non accessible en écriture</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: the data of %1 is damaged</source>
        <translation>Impossible de réécrire l’archive : les données de %1 sont endommagées</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: the data of %1 is missing</source>
        <translation>Impossible de réécrire l’archive : les données de %1 manquent</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>Impossible d’écrire %1 : %2</translation>
    </message>
    <message>
        <source>Failed while encoding header</source>
        <translation>Échec lors du codage de l’en-tête</translation>
    </message>
    <message>
        <source>Invalid name %1</source>
        <translation>Nom invalide : %1</translation>
    </message>
    <message>
        <source>No file currently selected</source>
        <translation>Aucun fichier n’est sélectionné pour l’écriture</translation>
    </message>
    <message>
        <source>The archive could not be read, so nothing can be written into it</source>
        <translation>L’archive n’a pas pu être lue, rien ne peut donc y être écrit</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: %1 is compressed with %2, which is not supported</source>
        <translation>Impossible de réécrire l’archive : %1 est compressé avec %2, qui n’est pas pris en charge</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: %1 is encrypted (%2), which is not supported</source>
        <translation>Impossible de réécrire l’archive : %1 est chiffré (%2), ce qui n’est pas pris en charge</translation>
    </message>
    <message>
        <source>The archive&apos;s headers are compressed with %1, which is not supported</source>
        <translation>Les en-têtes de l’archive sont compressés avec %1, qui n’est pas pris en charge</translation>
    </message>
    <message>
        <source>The archive of this member was closed</source>
        <translation>L’archive de ce membre a été fermée</translation>
    </message>
    <message>
        <source>Cannot update the archive: no copy of it could be kept to put back on failure: %1</source>
        <translation>Impossible de mettre à jour l’archive : aucune copie n’a pu en être gardée pour la rétablir en cas d’échec : %1</translation>
    </message>
    <message>
        <source>Cannot add %1: a directory of that name is in the archive</source>
        <translation>Impossible d’ajouter %1 : l’archive contient un dossier de ce nom</translation>
    </message>
    <message>
        <source>Cannot add %1: a file of that name is in the archive</source>
        <translation>Impossible d’ajouter %1 : l’archive contient un fichier de ce nom</translation>
    </message>
    <message>
        <source>Cannot add %1: a part of its path is a file in the archive</source>
        <translation>Impossible d’ajouter %1 : une partie de son chemin est un fichier dans l’archive</translation>
    </message>
    <message>
        <source>Cannot add %1: its path is nested too deeply</source>
        <translation>Impossible d’ajouter %1 : son chemin est trop profondément imbriqué</translation>
    </message>
    <message>
        <source>%1 cannot be read: it is compressed with %2, which is not supported</source>
        <translation>Impossible de lire %1 : il est compressé avec %2, qui n’est pas pris en charge</translation>
    </message>
    <message>
        <source>%1 cannot be read: its data is damaged</source>
        <translation>Impossible de lire %1 : ses données sont endommagées</translation>
    </message>
    <message>
        <source>%1 was written in this session: its data can be read once the archive is closed</source>
        <translation>%1 a été écrit dans cette session : ses données pourront être lues une fois l’archive fermée</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: its data could not be read: %1</source>
        <translation>Impossible de réécrire l’archive : ses données n’ont pas pu être lues : %1</translation>
    </message>
    <message>
        <source>Cannot rewrite the archive: the data written before could not be read back</source>
        <translation>Impossible de réécrire l’archive : les données écrites auparavant n’ont pas pu être relues</translation>
    </message>
    <message>
        <source>Cannot update an archive on a sequential device</source>
        <translation>Impossible de mettre à jour une archive sur un périphérique séquentiel</translation>
    </message>
    <message>
        <source>Could not create a temporary file in %1</source>
        <translation>Impossible de créer un fichier temporaire dans %1</translation>
    </message>
    <message>
        <source>Write error: %1</source>
        <translation>Erreur d’écriture : %1</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>Impossible de lire %1 : %2</translation>
    </message>
    <message>
        <source>%1 cannot be read: the archive does not say where its data is</source>
        <translation>Impossible de lire %1 : l’archive n’indique pas où se trouvent ses données</translation>
    </message>
    <message>
        <source>%1 cannot be read: the archive ends inside its data</source>
        <translation>Impossible de lire %1 : l’archive s’arrête au milieu de ses données</translation>
    </message>
    <message>
        <source>%1 is encrypted: a password is needed to read it</source>
        <translation>%1 est chiffré : un mot de passe est nécessaire pour le lire</translation>
    </message>
    <message>
        <source>%1 is too large to be held in memory (%2 bytes): read it through a device</source>
        <translation>%1 est trop grand pour être gardé en mémoire (%2 octets) : lisez-le par un périphérique</translation>
    </message>
    <message>
        <source>The archive&apos;s headers are encrypted: a password is needed to list it</source>
        <translation>Les en-têtes de l’archive sont chiffrés : un mot de passe est nécessaire pour la lister</translation>
    </message>
    <message>
        <source>The archive&apos;s headers are too large to be read</source>
        <translation>Les en-têtes de l’archive sont trop grands pour être lus</translation>
    </message>
    <message>
        <source>There is not enough memory to hold %1 (%2 bytes)</source>
        <translation>La mémoire ne suffit pas pour garder %1 (%2 octets)</translation>
    </message>
    <message>
        <source>There is not enough memory to read %1</source>
        <translation>La mémoire ne suffit pas pour lire %1</translation>
    </message>
    <message>
        <source>There is not enough memory to read the archive&apos;s headers</source>
        <translation>La mémoire ne suffit pas pour lire les en-têtes de l’archive</translation>
    </message>
    <message>
        <source>Wrong password for %1</source>
        <translation>Mot de passe incorrect pour %1</translation>
    </message>
    <message>
        <source>Wrong password for %1, or its data is damaged</source>
        <translation>Mot de passe incorrect pour %1, ou ses données sont endommagées</translation>
    </message>
    <message>
        <source>Wrong password: the archive&apos;s headers do not decrypt</source>
        <translation>Mot de passe incorrect : les en-têtes de l’archive ne se déchiffrent pas</translation>
    </message>
    <message>
        <source>No key could be made from the password</source>
        <translation>Aucune clé n’a pu être dérivée du mot de passe</translation>
    </message>
    <message>
        <source>The headers cannot be encrypted: no password is set</source>
        <translation>Impossible de chiffrer les en-têtes : aucun mot de passe n’est défini</translation>
    </message>
</context>
<context>
    <name>VyAr</name>
    <message>
        <source>Cannot write to AR file</source>
        <translation>Impossible d’écrire dans un fichier AR</translation>
    </message>
    <message>
        <source>Invalid longfilename position reference</source>
        <translation>Référence invalide à une position de la table des noms de fichiers longs</translation>
    </message>
    <message>
        <source>Invalid longfilename reference</source>
        <translation>Référence invalide à un nom de fichier long</translation>
    </message>
    <message>
        <source>Invalid magic</source>
        <translation>Signature invalide dans l’en-tête d’un membre de l’archive</translation>
    </message>
    <message>
        <source>Invalid main magic</source>
        <translation>Signature invalide au début de l’archive</translation>
    </message>
    <message>
        <source>Invalid size</source>
        <translation>Taille invalide</translation>
    </message>
    <message>
        <source>Truncated archive</source>
        <translation>Archive tronquée</translation>
    </message>
    <message>
        <source>Unsupported mode %1</source>
        <translation>Mode d’ouverture %1 non pris en charge</translation>
    </message>
</context>
<context>
    <name>VyCompressionDevice</name>
    <message>
        <source>Could not write. Partition full?</source>
        <translation>Écriture impossible. La partition est-elle pleine ?</translation>
    </message>
    <message>
        <source>The compressed data is corrupt</source>
        <translation>Les données compressées sont corrompues</translation>
    </message>
    <message>
        <source>Unexpected end of compressed data</source>
        <translation>Fin inattendue des données compressées</translation>
    </message>
    <message>
        <source>The operation was cancelled</source>
        <translation>L’opération a été annulée</translation>
    </message>
</context>
<context>
    <name>VyLimitedIODevice</name>
    <message>
        <source>The archive of this member is closed</source>
        <translation>L’archive de ce membre est fermée</translation>
    </message>
</context>
<context>
    <name>VyRcc</name>
    <message>
        <source>Cannot write to RCC file</source>
        <translation>Impossible d’écrire dans un fichier RCC</translation>
    </message>
    <message>
        <source>Failed to register resource %1 under prefix %2</source>
        <translation>Impossible d’enregistrer la ressource %1 sous le préfixe %2</translation>
    </message>
    <message>
        <source>Unsupported mode %1</source>
        <translation>Mode d’ouverture %1 non pris en charge</translation>
    </message>
    <message>
        <source>Could not read %1 from the resource collection</source>
        <translation>Impossible de lire %1 dans la collection de ressources</translation>
    </message>
</context>
<context>
    <name>VyTar</name>
    <message>
        <source>Application error: TAR file must be open before being written into</source>
        <translation>Erreur de l’application : le fichier TAR doit être ouvert avant qu’on y écrive</translation>
    </message>
    <message>
        <source>Application error: attempted to write into non-writable TAR file</source>
        <translation>Erreur de l’application : tentative d’écriture dans un fichier TAR non accessible en écriture</translation>
    </message>
    <message>
        <source>Application limitation: Can not add file larger than %1 bytes</source>
        <translation>Limitation de l’application : impossible d’ajouter un fichier de plus de %1 octets</translation>
    </message>
    <message>
        <source>Archive %1 is corrupt</source>
        <translation>L’archive %1 est corrompue</translation>
    </message>
    <message>
        <source>Could not get underlying device</source>
        <translation>Impossible d’obtenir le périphérique sous-jacent</translation>
    </message>
    <message>
        <source>Could not read tar header</source>
        <translation>Impossible de lire l’en-tête tar</translation>
    </message>
    <message>
        <source>Could not start the lzma compressor</source>
        <translation>Impossible de démarrer le compresseur LZMA</translation>
    </message>
    <message>
        <source>Couldn&apos;t write alignment: %1</source>
        <translation>Impossible d’écrire les octets de remplissage d’alignement : %1</translation>
    </message>
    <message>
        <source>Disk full</source>
        <translation>Disque plein</translation>
    </message>
    <message>
        <source>Failed to write back temp file: %1</source>
        <translation>Impossible de recopier le fichier temporaire : %1</translation>
    </message>
    <message>
        <source>Failed to write header: %1</source>
        <translation>Impossible d’écrire l’en-tête : %1</translation>
    </message>
    <message>
        <source>File %1 does not exist</source>
        <translation>Le fichier %1 n’existe pas</translation>
    </message>
    <message>
        <source>Not a tar archive</source>
        <translation>Ce n’est pas une archive tar</translation>
    </message>
    <message>
        <source>A tar archive cannot be opened on a sequential device such as a pipe; VypackReader reads one front to back</source>
        <translation>Une archive tar ne peut pas être ouverte sur un périphérique séquentiel tel qu’un tube ; VypackReader la lit du début à la fin</translation>
    </message>
    <message>
        <source>Could not read the archive</source>
        <translation>Impossible de lire l’archive</translation>
    </message>
    <message>
        <source>Could not start the decoder</source>
        <translation>Impossible de démarrer le décodeur</translation>
    </message>
    <message>
        <source>The archive ends inside %1</source>
        <translation>L’archive se termine au milieu de %1</translation>
    </message>
    <message>
        <source>The compressed data is damaged: %1</source>
        <translation>Les données compressées sont endommagées : %1</translation>
    </message>
    <message>
        <source>A tar archive opened for writing only cannot remove or rename members; open it for reading and writing</source>
        <translation>Une archive tar ouverte en écriture seule ne peut ni supprimer ni renommer de membres ; ouvrez-la en lecture et écriture</translation>
    </message>
</context>
<context>
    <name>VyZip</name>
    <message>
        <source>Application error: ZIP file must be open before being written into</source>
        <translation>Erreur de l’application : le fichier ZIP doit être ouvert avant qu’on y écrive</translation>
    </message>
    <message>
        <source>Application error: attempted to write into non-writable ZIP file</source>
        <translation>Erreur de l’application : tentative d’écriture dans un fichier ZIP non accessible en écriture</translation>
    </message>
    <message>
        <source>Cannot add %1: a part of its path is a file in the archive</source>
        <translation>Impossible d’ajouter %1 : une partie de son chemin est un fichier dans l’archive</translation>
    </message>
    <message>
        <source>Cannot create a device. Disk full?</source>
        <translation>Impossible de créer un périphérique. Le disque est-il plein ?</translation>
    </message>
    <message>
        <source>Cannot seek in ZIP file. Disk full?</source>
        <translation>Impossible de se positionner dans le fichier ZIP. Le disque est-il plein ?</translation>
    </message>
    <message>
        <source>Could not create a new copy of %1: %2</source>
        <translation>Impossible de créer une nouvelle copie de %1 : %2</translation>
    </message>
    <message>
        <source>Could not get underlying device</source>
        <translation>Impossible d’obtenir le périphérique sous-jacent</translation>
    </message>
    <message>
        <source>Could not open compression device: %1</source>
        <translation>Impossible d’ouvrir le périphérique de compression : %1</translation>
    </message>
    <message>
        <source>Could not seek to file compressed size</source>
        <translation>Impossible de se positionner sur la taille compressée du fichier</translation>
    </message>
    <message>
        <source>Could not seek to next entry</source>
        <translation>Impossible de se positionner sur l’entrée suivante</translation>
    </message>
    <message>
        <source>Could not seek to next file header: %1</source>
        <translation>Impossible de se positionner sur l’en-tête de fichier suivant : %1</translation>
    </message>
    <message>
        <source>Could not seek to next header token</source>
        <translation>Impossible de se positionner sur la signature d’en-tête suivante</translation>
    </message>
    <message>
        <source>Could not write central dir record: %1</source>
        <translation>Impossible d’écrire l’enregistrement du répertoire central : %1</translation>
    </message>
    <message>
        <source>Could not write file header: %1</source>
        <translation>Impossible d’écrire l’en-tête de fichier : %1</translation>
    </message>
    <message>
        <source>Could not write to the archive. Disk full?</source>
        <translation>Impossible d’écrire dans l’archive. Le disque est-il plein ?</translation>
    </message>
    <message>
        <source>Error writing data: %1</source>
        <translation>Erreur lors de l’écriture des données : %1</translation>
    </message>
    <message>
        <source>Invalid ZIP File. Broken ExtraField.</source>
        <translation>Fichier ZIP invalide. Champ supplémentaire (ExtraField) endommagé.</translation>
    </message>
    <message>
        <source>Invalid ZIP file, central entry too short (not long enough for valid entry)</source>
        <translation>Fichier ZIP invalide : une entrée du répertoire central est trop courte pour être valide</translation>
    </message>
    <message>
        <source>Invalid ZIP file, found empty entry name</source>
        <translation>Fichier ZIP invalide : une entrée porte un nom vide</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Name not completely read (#2)</source>
        <translation>Fichier ZIP invalide. Un nom n’a pas été lu entièrement (#2)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file.</source>
        <translation>Fichier ZIP invalide. Fin de fichier inattendue.</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file. (#1)</source>
        <translation>Fichier ZIP invalide. Fin de fichier inattendue. (#1)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file. (#5)</source>
        <translation>Fichier ZIP invalide. Fin de fichier inattendue. (#5)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unexpected end of file. (Error code: %1)</source>
        <translation>Fichier ZIP invalide. Fin de fichier inattendue. (Code d’erreur : %1)</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unrecognized header at offset %1</source>
        <translation>Fichier ZIP invalide. En-tête non reconnu à la position %1</translation>
    </message>
    <message>
        <source>Member %1 is damaged: %2</source>
        <translation>Le membre %1 est endommagé : %2</translation>
    </message>
    <message>
        <source>No file or device</source>
        <translation>Ni fichier ni périphérique</translation>
    </message>
    <message>
        <source>it holds %1 bytes instead of %2</source>
        <translation>il contient %1 octets au lieu de %2</translation>
    </message>
    <message>
        <source>it holds more than %1 bytes</source>
        <translation>il contient plus de %1 octets</translation>
    </message>
    <message>
        <source>its CRC-32 is %1 instead of %2</source>
        <translation>sa somme CRC-32 vaut %1 au lieu de %2</translation>
    </message>
    <message>
        <source>its compressed data is invalid</source>
        <translation>ses données compressées sont invalides</translation>
    </message>
    <message>
        <source>its declared size of %1 bytes is impossible</source>
        <translation>sa taille déclarée de %1 octets est impossible</translation>
    </message>
    <message>
        <source>Invalid ZIP file: the data of %1 overlaps that of %2</source>
        <translation>Fichier ZIP invalide : les données de %1 chevauchent celles de %2</translation>
    </message>
    <message>
        <source>Cannot add %1: a directory of that name is in the archive</source>
        <translation>Impossible d’ajouter %1 : l’archive contient un dossier de ce nom</translation>
    </message>
    <message>
        <source>The archive of member %1 is closed</source>
        <translation>L’archive du membre %1 est fermée</translation>
    </message>
    <message>
        <source>%1 cannot be read: it was written since the archive was opened</source>
        <translation>%1 ne peut pas être lu : il a été écrit depuis l&apos;ouverture de l&apos;archive</translation>
    </message>
    <message>
        <source>%1 cannot be read: its archive is not open</source>
        <translation>%1 ne peut pas être lu : son archive n&apos;est pas ouverte</translation>
    </message>
    <message>
        <source>%1 is compressed with method %2, which this library cannot read</source>
        <translation>%1 est compressé avec la méthode %2, que cette bibliothèque ne sait pas lire</translation>
    </message>
    <message>
        <source>%1 is encrypted (%2): a password is needed</source>
        <translation>%1 est chiffré (%2) : un mot de passe est nécessaire</translation>
    </message>
    <message>
        <source>%1 is encrypted in a way this library cannot read</source>
        <translation>%1 est chiffré d&apos;une façon que cette bibliothèque ne sait pas lire</translation>
    </message>
    <message>
        <source>%1 is too large to be held in memory: read it through createDevice()</source>
        <translation>%1 est trop grand pour être gardé en mémoire : lisez-le avec createDevice()</translation>
    </message>
    <message>
        <source>AES decryption failed</source>
        <translation>Le déchiffrement AES a échoué</translation>
    </message>
    <message>
        <source>AES encryption could not start</source>
        <translation>Le chiffrement AES n&apos;a pas pu démarrer</translation>
    </message>
    <message>
        <source>AES encryption failed</source>
        <translation>Le chiffrement AES a échoué</translation>
    </message>
    <message>
        <source>Member %1 cannot be decrypted: wrong password, or the member is damaged (%2)</source>
        <translation>Le membre %1 ne peut pas être déchiffré : mot de passe erroné, ou le membre est endommagé (%2)</translation>
    </message>
    <message>
        <source>Member %1 is damaged: its encryption header cannot be read</source>
        <translation>Le membre %1 est endommagé : son en-tête de chiffrement ne peut pas être lu</translation>
    </message>
    <message>
        <source>Wrong password for %1</source>
        <translation>Mot de passe erroné pour %1</translation>
    </message>
    <message>
        <source>its authentication code does not match</source>
        <translation>son code d&apos;authentification ne correspond pas</translation>
    </message>
    <message>
        <source>its local header is not where the central directory says</source>
        <translation>son en-tête local n&apos;est pas là où le répertoire central l&apos;indique</translation>
    </message>
    <message>
        <source>no random bytes for the encryption header</source>
        <translation>pas d&apos;octets aléatoires pour l&apos;en-tête de chiffrement</translation>
    </message>
    <message>
        <source>no random bytes for the salt</source>
        <translation>pas d&apos;octets aléatoires pour le sel</translation>
    </message>
    <message>
        <source>the archive ends inside it</source>
        <translation>l&apos;archive se termine en son milieu</translation>
    </message>
    <message>
        <source>Could not encrypt %1: %2</source>
        <translation>Impossible de chiffrer %1 : %2</translation>
    </message>
    <message>
        <source>Member %1 grew past 4 GiB beyond the size it was announced with</source>
        <translation>Le membre %1 a dépassé 4 Gio au-delà de la taille annoncée</translation>
    </message>
    <message>
        <source>Invalid ZIP file. Unrecognized header</source>
        <translation>Fichier ZIP invalide. En-tête non reconnu</translation>
    </message>
    <message>
        <source>Reading the archive failed</source>
        <translation>La lecture de l&apos;archive a échoué</translation>
    </message>
    <message>
        <source>The decoder of %1 does not start</source>
        <translation>Le décodeur de %1 ne démarre pas</translation>
    </message>
    <message>
        <source>its CRC-32 does not match</source>
        <translation>sa somme CRC-32 ne correspond pas</translation>
    </message>
    <message>
        <source>its data descriptor does not match its data</source>
        <translation>son descripteur de données ne correspond pas à ses données</translation>
    </message>
    <message>
        <source>The link %1 cannot be read: %2</source>
        <translation>Le lien %1 ne peut pas être lu : %2</translation>
    </message>
    <message>
        <source>its target does not match its record</source>
        <translation>sa cible ne correspond pas à son enregistrement</translation>
    </message>
    <message>
        <source>its target is not stored or deflated, or too long</source>
        <translation>sa cible n’est ni stockée ni compressée par Deflate, ou elle est trop longue</translation>
    </message>
    <message>
        <source>Application error: cannot remove %1 while %2 is being written</source>
        <translation>Erreur de l’application : impossible de supprimer %1 pendant l’écriture de %2</translation>
    </message>
    <message>
        <source>Application error: cannot rename %1 while %2 is being written</source>
        <translation>Erreur de l’application : impossible de renommer %1 pendant l’écriture de %2</translation>
    </message>
    <message>
        <source>Cannot rename %1: %2</source>
        <translation>Impossible de renommer %1 : %2</translation>
    </message>
    <message>
        <source>Cannot rename %1: it was written since the archive was opened</source>
        <translation>Impossible de renommer %1 : il a été écrit depuis l’ouverture de l’archive</translation>
    </message>
    <message>
        <source>Cannot rename %1: its headers cannot be read</source>
        <translation>Impossible de renommer %1 : ses en-têtes ne peuvent pas être lus</translation>
    </message>
    <message>
        <source>Cannot rename %1: the archive ends inside it</source>
        <translation>Impossible de renommer %1 : l’archive se termine en son milieu</translation>
    </message>
    <message>
        <source>The central directory of %1 is damaged: the archive can be read but not updated</source>
        <translation>Le répertoire central de %1 est endommagé : l’archive peut être lue mais pas mise à jour</translation>
    </message>
    <message>
        <source>The central directory of this archive is damaged: it can be read but not updated</source>
        <translation>Le répertoire central de cette archive est endommagé : elle peut être lue mais pas mise à jour</translation>
    </message>
</context>
<context>
    <name>Vypack</name>
    <message>
        <source>%1 doesn&apos;t exist or is not a regular file.</source>
        <translation>%1 n’existe pas ou n’est pas un fichier ordinaire.</translation>
    </message>
    <message>
        <source>Archive already closed</source>
        <translation>L’archive est déjà fermée</translation>
    </message>
    <message>
        <source>Could not open device in mode %1</source>
        <translation>Impossible d’ouvrir le périphérique en mode %1</translation>
    </message>
    <message>
        <source>Couldn&apos;t open file %1: %2</source>
        <translation>Impossible d’ouvrir le fichier %1 : %2</translation>
    </message>
    <message>
        <source>Couldn&apos;t read file %1: %2</source>
        <translation>Impossible de lire le fichier %1 : %2</translation>
    </message>
    <message>
        <source>Directory %1 does not exist</source>
        <translation>Le répertoire %1 n’existe pas</translation>
    </message>
    <message>
        <source>File %1 shrank while it was being added to the archive</source>
        <translation>Le fichier %1 a rétréci pendant son ajout à l’archive</translation>
    </message>
    <message>
        <source>No filename or device was specified</source>
        <translation>Aucun nom de fichier ni périphérique n’a été indiqué</translation>
    </message>
    <message>
        <source>QSaveFile creation for %1 failed: %2</source>
        <translation>Impossible de créer le fichier temporaire d’enregistrement sûr de %1 : %2</translation>
    </message>
    <message>
        <source>Unsupported mode %1</source>
        <translation>Mode d’ouverture %1 non pris en charge</translation>
    </message>
    <message>
        <source>Writing failed: %1</source>
        <translation>Échec de l’écriture : %1</translation>
    </message>
    <message>
        <source>A file stands where %1 needs a directory</source>
        <translation>Un fichier occupe la place d’un répertoire dont %1 a besoin</translation>
    </message>
    <message>
        <source>Application error: %1 is still being written</source>
        <translation>Erreur de l’application : %1 est encore en cours d’écriture</translation>
    </message>
    <message>
        <source>Application error: %1 of the %2 bytes announced for %3 written</source>
        <translation>Erreur de l’application : seuls %1 des %2 octets annoncés pour %3 ont été écrits</translation>
    </message>
    <message>
        <source>Application error: %1 was announced with %2 bytes, finished with %3</source>
        <translation>Erreur de l’application : %1 a été annoncé avec %2 octets et terminé avec %3</translation>
    </message>
    <message>
        <source>Application error: invalid size %1 for %2</source>
        <translation>Erreur de l’application : taille %1 invalide pour %2</translation>
    </message>
    <message>
        <source>Application error: more than the %1 bytes announced for %2 written</source>
        <translation>Erreur de l’application : plus que les %1 octets annoncés pour %2 ont été écrits</translation>
    </message>
    <message>
        <source>Application error: no file is being written</source>
        <translation>Erreur de l’application : aucun fichier n’est en cours d’écriture</translation>
    </message>
    <message>
        <source>The path %1 is nested too deeply</source>
        <translation>Le chemin %1 est imbriqué trop profondément</translation>
    </message>
    <message>
        <source>The operation was cancelled</source>
        <translation>L&apos;opération a été annulée</translation>
    </message>
    <message>
        <source>Application error: %1 names a directory, not a file or link</source>
        <translation>Erreur de l’application : %1 désigne un répertoire, ni un fichier ni un lien</translation>
    </message>
    <message>
        <source>Application error: a member needs a name</source>
        <translation>Erreur de l’application : un membre doit avoir un nom</translation>
    </message>
    <message>
        <source>Could not create %1: %2</source>
        <translation>Impossible de créer %1 : %2</translation>
    </message>
    <message>
        <source>Could not create the folder %1: %2</source>
        <translation>Impossible de créer le dossier %1 : %2</translation>
    </message>
    <message>
        <source>Could not create the folder %1: a file stands in its place</source>
        <translation>Impossible de créer le dossier %1 : un fichier occupe sa place</translation>
    </message>
    <message>
        <source>Could not create the hard link %1: %2</source>
        <translation>Impossible de créer le lien physique %1 : %2</translation>
    </message>
    <message>
        <source>Could not create the symbolic link %1: %2</source>
        <translation>Impossible de créer le lien symbolique %1 : %2</translation>
    </message>
    <message>
        <source>Could not read %1 from the archive</source>
        <translation>Impossible de lire %1 dans l’archive</translation>
    </message>
    <message>
        <source>Could not read %1 from the archive: %2</source>
        <translation>Impossible de lire %1 dans l’archive : %2</translation>
    </message>
    <message>
        <source>Could not write %1: %2</source>
        <translation>Impossible d’écrire %1 : %2</translation>
    </message>
    <message>
        <source>Refusing to extract a file named %1</source>
        <translation>Refus d’extraire un fichier nommé %1</translation>
    </message>
    <message>
        <source>Refusing to extract through %1, which leads outside of %2</source>
        <translation>Refus d’extraire à travers %1, qui mène hors de %2</translation>
    </message>
    <message>
        <source>The archive ends inside %1: %2 of its %3 bytes are there</source>
        <translation>L’archive se termine au milieu de %1 : %2 de ses %3 octets sont présents</translation>
    </message>
    <message>
        <source>The hard link %1 names %2, which is not a file extracted inside %3</source>
        <translation>Le lien physique %1 désigne %2, qui n’est pas un fichier extrait dans %3</translation>
    </message>
    <message>
        <source>%1 cannot be read: %2</source>
        <translation>Impossible de lire %1 : %2</translation>
    </message>
    <message>
        <source>%1 cannot be read: its archive is not open</source>
        <translation>Impossible de lire %1 : son archive n’est pas ouverte</translation>
    </message>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 n’existe pas</translation>
    </message>
    <message>
        <source>%1 holds compressed data that is not a tar archive</source>
        <translation>%1 contient des données compressées qui ne sont pas une archive tar</translation>
    </message>
    <message>
        <source>%1 is a directory</source>
        <translation>%1 est un répertoire</translation>
    </message>
    <message>
        <source>%1 is cut short: the archive holds %2 of its %3 bytes</source>
        <translation>%1 est tronqué : l’archive en contient %2 octets sur %3</translation>
    </message>
    <message>
        <source>%1 is not an archive of a format this library reads</source>
        <translation>%1 n’est pas une archive d’un format que cette bibliothèque sait lire</translation>
    </message>
    <message>
        <source>%1 is not in the archive</source>
        <translation>%1 ne figure pas dans l’archive</translation>
    </message>
    <message>
        <source>A Qt resource collection can only be read from a file</source>
        <translation>Une collection de ressources Qt ne peut être lue que depuis un fichier</translation>
    </message>
    <message>
        <source>A compressed tar archive on a device can be read or written, not updated</source>
        <translation>Une archive tar compressée sur un périphérique peut être lue ou écrite, mais pas mise à jour</translation>
    </message>
    <message>
        <source>An archive cannot be read from a sequential device such as a pipe or a socket</source>
        <translation>Une archive ne peut pas être lue depuis un périphérique séquentiel tel qu’un tube ou une socket</translation>
    </message>
    <message>
        <source>Cannot change %1: the archive is not open for writing</source>
        <translation>Impossible de modifier %1 : l’archive n’est pas ouverte en écriture</translation>
    </message>
    <message>
        <source>Cannot rename %1 to %2</source>
        <translation>Impossible de renommer %1 en %2</translation>
    </message>
    <message>
        <source>Cannot rename %1 to %2: %2 exists</source>
        <translation>Impossible de renommer %1 en %2 : %2 existe déjà</translation>
    </message>
    <message>
        <source>Cannot rename %1 to %2: a part of that path is a file</source>
        <translation>Impossible de renommer %1 en %2 : une partie de ce chemin est un fichier</translation>
    </message>
    <message>
        <source>The archive format to write on a device without a file name cannot be told; make the format&apos;s own class</source>
        <translation>Le format d’archive à écrire sur un périphérique sans nom de fichier ne peut pas être déterminé ; utilisez la classe du format elle-même</translation>
    </message>
    <message>
        <source>The device holds compressed data that is not a tar archive</source>
        <translation>Le périphérique contient des données compressées qui ne sont pas une archive tar</translation>
    </message>
    <message>
        <source>The device holds no archive of a format this library reads</source>
        <translation>Le périphérique ne contient aucune archive d’un format que cette bibliothèque sait lire</translation>
    </message>
    <message>
        <source>The device is not open for reading</source>
        <translation>Le périphérique n’est pas ouvert en lecture</translation>
    </message>
    <message>
        <source>The name %1 does not tell the archive format to write (such as .tar.gz, .zip or .7z)</source>
        <translation>Le nom %1 n’indique pas le format d’archive à écrire (par exemple .tar.gz, .zip ou .7z)</translation>
    </message>
    <message>
        <source>This archive format cannot remove or rename members</source>
        <translation>Ce format d’archive ne permet pas de supprimer ou de renommer des éléments</translation>
    </message>
    <message>
        <source>%1 cannot be a file name</source>
        <translation>%1 ne peut pas être un nom de fichier</translation>
    </message>
    <message>
        <source>%1 exists and was kept</source>
        <translation>%1 existe et a été conservé</translation>
    </message>
    <message>
        <source>%1 would lie outside of %2; its contents went into %2</source>
        <translation>%1 se trouverait hors de %2 ; son contenu a été écrit dans %2</translation>
    </message>
    <message>
        <source>Extraction into %1 left out members whose names would have led outside of it</source>
        <translation>L’extraction dans %1 a omis des éléments dont le nom aurait mené hors de ce dossier</translation>
    </message>
    <message>
        <source>Refusing to replace %1, which exists</source>
        <translation>%1 existe déjà et ne sera pas remplacé</translation>
    </message>
    <message>
        <source>The hard link %1 names %2, which is not a file in the archive</source>
        <translation>Le lien physique %1 désigne %2, qui n’est pas un fichier de l’archive</translation>
    </message>
    <message>
        <source>%1 is stored as an absolute path; it was written below %2</source>
        <translation>%1 est enregistré avec un chemin absolu ; il a été écrit sous %2</translation>
    </message>
</context>
<context>
    <name>VypackPrivate</name>
    <message>
        <source>Unknown error</source>
        <translation>Erreur inconnue</translation>
    </message>
</context>
<context>
    <name>VypackReader</name>
    <message>
        <source>%1 is a directory</source>
        <translation>%1 est un dossier</translation>
    </message>
    <message>
        <source>Could not open %1: %2</source>
        <translation>Impossible d’ouvrir %1 : %2</translation>
    </message>
    <message>
        <source>Could not open the device for reading: %1</source>
        <translation>Impossible d’ouvrir le périphérique en lecture : %1</translation>
    </message>
    <message>
        <source>Could not read the archive: %1</source>
        <translation>Impossible de lire l’archive : %1</translation>
    </message>
    <message>
        <source>No file name or device was given</source>
        <translation>Aucun nom de fichier ni périphérique n’a été indiqué</translation>
    </message>
    <message>
        <source>The archive cannot be read</source>
        <translation>L’archive ne peut pas être lue</translation>
    </message>
    <message>
        <source>The archive is damaged</source>
        <translation>L’archive est endommagée</translation>
    </message>
    <message>
        <source>The data is no tar, zip or ar archive</source>
        <translation>Les données ne sont pas une archive tar, zip ou ar</translation>
    </message>
    <message>
        <source>The device is not open for reading</source>
        <translation>Le périphérique n’est pas ouvert en lecture</translation>
    </message>
    <message>
        <source>The operation was cancelled</source>
        <translation>L’opération a été annulée</translation>
    </message>
    <message>
        <source>The reader has moved past this entry</source>
        <translation>Le lecteur a dépassé cette entrée</translation>
    </message>
</context>
<context>
    <name>VypackTool</name>
    <message>
        <source>%1 does not exist</source>
        <translation>%1 n&apos;existe pas</translation>
    </message>
    <message>
        <source>%1 does not take the value &apos;%2&apos;; see &apos;vypack %3 --help&apos;</source>
        <translation>%1 n&apos;accepte pas la valeur « %2 » ; voir « vypack %3 --help »</translation>
    </message>
    <message>
        <source>%1 left</source>
        <translation>encore %1</translation>
    </message>
    <message>
        <source>%1 needs a value</source>
        <translation>%1 demande une valeur</translation>
    </message>
    <message>
        <source>%1 needs an archive</source>
        <translation>%1 demande une archive</translation>
    </message>
    <message>
        <source>%1 needs the files to add after the archive</source>
        <translation>%1 demande, après l&apos;archive, les fichiers à ajouter</translation>
    </message>
    <message>
        <source>%1 needs the members to act on after the archive</source>
        <translation>%1 demande, après l&apos;archive, les entrées à traiter</translation>
    </message>
    <message>
        <source>%1 of its %2 bytes are there</source>
        <translation>%1 de ses %2 octets sont là</translation>
    </message>
    <message>
        <source>%1 takes no value</source>
        <translation>%1 n&apos;accepte pas de valeur</translation>
    </message>
    <message>
        <source>%1 writes a named archive, not standard output</source>
        <translation>la commande %1 écrit une archive nommée, pas la sortie standard</translation>
    </message>
    <message>
        <source>%1: %2 files intact</source>
        <translation>%1 : %2 fichiers intacts</translation>
    </message>
    <message>
        <source>%1: %2 of %3 files damaged or not checked</source>
        <translation>%1 : %2 fichiers sur %3 endommagés ou non vérifiés</translation>
    </message>
    <message>
        <source>%1: a file needs a name in the archive</source>
        <translation>%1 : un fichier doit avoir un nom dans l&apos;archive</translation>
    </message>
    <message>
        <source>%1: cannot be added: %2</source>
        <translation>%1 : ne peut pas être ajouté : %2</translation>
    </message>
    <message>
        <source>%1: cannot be read: %2</source>
        <translation>%1 : ne peut pas être lu : %2</translation>
    </message>
    <message>
        <source>%1: cannot be removed: %2</source>
        <translation>%1 : ne peut pas être supprimé : %2</translation>
    </message>
    <message>
        <source>%1: damaged: %2</source>
        <translation>%1 : endommagé : %2</translation>
    </message>
    <message>
        <source>%1: exists, kept</source>
        <translation>%1 : existe, conservé</translation>
    </message>
    <message>
        <source>%1: intact</source>
        <translation>%1 : intact</translation>
    </message>
    <message>
        <source>%1: is a folder</source>
        <translation>%1 : est un dossier</translation>
    </message>
    <message>
        <source>%1: is a symbolic link</source>
        <translation>%1 : est un lien symbolique</translation>
    </message>
    <message>
        <source>%1: is the archive itself; left out</source>
        <translation>%1 : est l&apos;archive elle-même ; laissé de côté</translation>
    </message>
    <message>
        <source>%1: not a file, folder or link; left out</source>
        <translation>%1 : ni fichier, ni dossier, ni lien ; laissé de côté</translation>
    </message>
    <message>
        <source>%1: not checked: %2</source>
        <translation>%1 : non vérifié : %2</translation>
    </message>
    <message>
        <source>%1: not extracted: %2</source>
        <translation>%1 : non extrait : %2</translation>
    </message>
    <message>
        <source>%1: not found in the archive</source>
        <translation>%1 : introuvable dans l&apos;archive</translation>
    </message>
    <message>
        <source>%1: refused: %2</source>
        <translation>%1 : refusé : %2</translation>
    </message>
    <message>
        <source>%1: removed</source>
        <translation>%1 : supprimé</translation>
    </message>
    <message>
        <source>%1: written into %2: %3</source>
        <translation>%1 : écrit dans %2 : %3</translation>
    </message>
    <message>
        <source>--%1 does not apply to %2</source>
        <translation>--%1 ne s&apos;applique pas à %2</translation>
    </message>
    <message>
        <source>--json and --verbose do not go together</source>
        <translation>--json et --verbose ne vont pas ensemble</translation>
    </message>
    <message>
        <source>ARCHIVE - reads standard input. Formats are read from the content, and written as the archive&apos;s name says.</source>
        <translation>ARCHIVE « - » lit l&apos;entrée standard. Le format est reconnu au contenu à la lecture, et choisi d&apos;après le nom de l&apos;archive à l&apos;écriture.</translation>
    </message>
    <message>
        <source>Add the FILEs and folders named to ARCHIVE (made if missing); a member of the same name is replaced.</source>
        <translation>Ajoute les fichiers et dossiers nommés à ARCHIVE (créée si elle manque) ; une entrée du même nom est remplacée.</translation>
    </message>
    <message>
        <source>Adding</source>
        <translation>Ajout</translation>
    </message>
    <message>
        <source>Cannot make a temporary file for standard input: %1</source>
        <translation>Impossible de créer un fichier temporaire pour l&apos;entrée standard : %1</translation>
    </message>
    <message>
        <source>Cannot open %1</source>
        <translation>Impossible d&apos;ouvrir %1</translation>
    </message>
    <message>
        <source>Cannot open %1 for writing</source>
        <translation>Impossible d&apos;ouvrir %1 en écriture</translation>
    </message>
    <message>
        <source>Cannot read standard input: %1</source>
        <translation>Impossible de lire l&apos;entrée standard : %1</translation>
    </message>
    <message>
        <source>Cannot read the password file %1: %2</source>
        <translation>Impossible de lire le fichier de mot de passe %1 : %2</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Impossible d&apos;écrire %1 : %2</translation>
    </message>
    <message>
        <source>Cannot write the temporary copy of standard input: %1</source>
        <translation>Impossible d&apos;écrire la copie temporaire de l&apos;entrée standard : %1</translation>
    </message>
    <message>
        <source>Cannot write to standard output</source>
        <translation>Impossible d&apos;écrire sur la sortie standard</translation>
    </message>
    <message>
        <source>Commands:</source>
        <translation>Commandes :</translation>
    </message>
    <message>
        <source>Create ARCHIVE from the FILEs and folders named, replacing a file of that name. The format comes from the name: .tar, .tar.gz or .tgz, .tar.bz2, .tar.xz, .tar.zst, .zip, .7z.</source>
        <translation>Crée ARCHIVE à partir des fichiers et dossiers nommés, en remplaçant un fichier de ce nom. Le format vient du nom : .tar, .tar.gz ou .tgz, .tar.bz2, .tar.xz, .tar.zst, .zip, .7z.</translation>
    </message>
    <message>
        <source>Exit status: 0 done; 1 some members were damaged, refused, missing or not added; 2 a usage error, or an archive that cannot be read or is none; 130 interrupted.</source>
        <translation>Code de retour : 0 terminé ; 1 des entrées étaient endommagées, refusées, absentes ou non ajoutées ; 2 une erreur d&apos;utilisation, ou une archive illisible ou qui n&apos;en est pas une ; 130 interrompu.</translation>
    </message>
    <message>
        <source>Extract ARCHIVE (or the MEMBERs named). Without -C, an archive holding one folder or file is extracted here as it is, and one holding several goes into a new folder named after the archive.</source>
        <translation>Extrait ARCHIVE (ou seulement les entrées nommées). Sans -C, une archive qui contient un seul dossier ou fichier est extraite ici telle quelle, et une qui en contient plusieurs va dans un nouveau dossier nommé d&apos;après l&apos;archive.</translation>
    </message>
    <message>
        <source>Extracting</source>
        <translation>Extraction</translation>
    </message>
    <message>
        <source>Extracting into %1</source>
        <translation>Extraction dans %1</translation>
    </message>
    <message>
        <source>Extraction failed</source>
        <translation>L&apos;extraction a échoué</translation>
    </message>
    <message>
        <source>List the members of ARCHIVE (or the MEMBERs named, with what is below them).</source>
        <translation>Liste les entrées d&apos;ARCHIVE (ou seulement celles nommées, avec ce qu&apos;elles contiennent).</translation>
    </message>
    <message>
        <source>Lists, extracts, creates, updates and tests archives: tar (plain or compressed with gzip, bzip2, xz, lzma or zstd), zip and 7z, and reads ar archives and Qt resource collections.</source>
        <translation>Liste, extrait, crée, met à jour et vérifie des archives : tar (non compressées ou compressées avec gzip, bzip2, xz, lzma ou zstd), zip et 7z, et lit les archives ar et les collections de ressources Qt.</translation>
    </message>
    <message>
        <source>Opening</source>
        <translation>Ouverture</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Options :</translation>
    </message>
    <message>
        <source>Password for %1: </source>
        <translation>Mot de passe pour %1 : </translation>
    </message>
    <message>
        <source>Read every member and check every checksum the format has; name the damaged members.</source>
        <translation>Lit chaque entrée et vérifie chaque somme de contrôle du format ; nomme les entrées endommagées.</translation>
    </message>
    <message>
        <source>Reading</source>
        <translation>Lecture</translation>
    </message>
    <message>
        <source>Reading standard input</source>
        <translation>Lecture de l&apos;entrée standard</translation>
    </message>
    <message>
        <source>Remove the MEMBERs (a folder with everything below it) from ARCHIVE.</source>
        <translation>Supprime les entrées nommées (un dossier avec tout son contenu) d&apos;ARCHIVE.</translation>
    </message>
    <message>
        <source>Removing leading &apos;../&apos; from member names</source>
        <translation>Suppression du « ../ » initial des noms des entrées</translation>
    </message>
    <message>
        <source>Removing leading &apos;/&apos; from member names</source>
        <translation>Suppression du « / » initial des noms des entrées</translation>
    </message>
    <message>
        <source>Testing</source>
        <translation>Vérification</translation>
    </message>
    <message>
        <source>Usage: vypack %1 [OPTIONS] %2</source>
        <translation>Utilisation : vypack %1 [OPTIONS] %2</translation>
    </message>
    <message>
        <source>Usage: vypack COMMAND [OPTIONS] ARCHIVE [NAME...]</source>
        <translation>Utilisation : vypack COMMANDE [OPTIONS] ARCHIVE [NOM...]</translation>
    </message>
    <message>
        <source>Write the contents of the MEMBERs to standard output.</source>
        <translation>Écrit le contenu des entrées nommées sur la sortie standard.</translation>
    </message>
    <message>
        <source>Writing</source>
        <translation>Écriture</translation>
    </message>
    <message>
        <source>compress (and decode xz) on N threads; 0, the default, uses every core</source>
        <translation>compresser (et décoder xz) sur N fils ; 0, la valeur par défaut, utilise chaque cœur</translation>
    </message>
    <message>
        <source>damaged</source>
        <translation>endommagé</translation>
    </message>
    <message>
        <source>drop the first N folders of every member&apos;s path; shorter paths are left out</source>
        <translation>retirer les N premiers dossiers du chemin de chaque entrée ; les chemins plus courts sont laissés de côté</translation>
    </message>
    <message>
        <source>extract: into DIR, made if missing, as the archive lays it out; create, add: take the FILEs from DIR</source>
        <translation>extract : dans DOSSIER, créé s&apos;il manque, tel que l&apos;archive l&apos;organise ; create, add : prendre les fichiers dans DOSSIER</translation>
    </message>
    <message>
        <source>leave out what matches GLOB (a name, or a part of a path; * and ? match &apos;/&apos; too); may be repeated</source>
        <translation>laisser de côté ce que MOTIF désigne (un nom, ou une partie d&apos;un chemin ; * et ? désignent aussi « / ») ; peut être répété</translation>
    </message>
    <message>
        <source>list: mode, owner, size and date as tar -tv shows them; else name each member</source>
        <translation>list : mode, propriétaire, taille et date comme tar -tv les montre ; sinon nommer chaque entrée</translation>
    </message>
    <message>
        <source>no command given</source>
        <translation>aucune commande donnée</translation>
    </message>
    <message>
        <source>no data</source>
        <translation>aucune donnée</translation>
    </message>
    <message>
        <source>no progress bar and no notes; errors are still shown</source>
        <translation>ni barre de progression ni remarques ; les erreurs restent affichées</translation>
    </message>
    <message>
        <source>one JSON object a line for each member (the schema is in vypack(1))</source>
        <translation>un objet JSON par ligne pour chaque entrée (le schéma est dans vypack(1))</translation>
    </message>
    <message>
        <source>read the password from the first line of FILE</source>
        <translation>lire le mot de passe dans la première ligne de FICHIER</translation>
    </message>
    <message>
        <source>see &apos;vypack --help&apos;</source>
        <translation>voir « vypack --help »</translation>
    </message>
    <message>
        <source>show the version</source>
        <translation>afficher la version</translation>
    </message>
    <message>
        <source>show this help</source>
        <translation>afficher cette aide</translation>
    </message>
    <message>
        <source>standard input</source>
        <translation>entrée standard</translation>
    </message>
    <message>
        <source>the password of an encrypted archive (other users can see it in the process list: prefer the prompt, --password-file or VYPACK_PASSWORD)</source>
        <translation>le mot de passe d&apos;une archive chiffrée (les autres utilisateurs le voient dans la liste des processus : préférez la demande, --password-file ou VYPACK_PASSWORD)</translation>
    </message>
    <message>
        <source>unknown command &apos;%1&apos;</source>
        <translation>commande inconnue « %1 »</translation>
    </message>
    <message>
        <source>unknown error</source>
        <translation>erreur inconnue</translation>
    </message>
    <message>
        <source>unknown option &apos;%1&apos;</source>
        <translation>option inconnue « %1 »</translation>
    </message>
    <message>
        <source>unknown option &apos;-%1&apos;</source>
        <translation>option inconnue « -%1 »</translation>
    </message>
    <message>
        <source>vypack COMMAND --help shows the options of a command.</source>
        <translation>vypack COMMANDE --help affiche les options d&apos;une commande.</translation>
    </message>
    <message>
        <source>warning: %1</source>
        <translation>avertissement : %1</translation>
    </message>
    <message>
        <source>what to do with files that exist: replace (the default), skip or fail</source>
        <translation>ce qui arrive aux fichiers existants : replace (remplacer, par défaut), skip (garder) ou fail (échouer)</translation>
    </message>
    <message>
        <source>write TYPE (tar, tar.gz, tar.bz2, tar.xz, tar.zst, zip, 7z) whatever the name</source>
        <translation>écrire TYPE (tar, tar.gz, tar.bz2, tar.xz, tar.zst, zip, 7z) quel que soit le nom</translation>
    </message>
    <message>
        <source>ARCHIVE FILE...</source>
        <translation>ARCHIVE FICHIER...</translation>
    </message>
    <message>
        <source>ARCHIVE MEMBER...</source>
        <translation>ARCHIVE ENTRÉE...</translation>
    </message>
    <message>
        <source>ARCHIVE [MEMBER...]</source>
        <translation>ARCHIVE [ENTRÉE...]</translation>
    </message>
    <message>
        <source>DIR</source>
        <translation>DOSSIER</translation>
    </message>
    <message>
        <source>FILE</source>
        <translation>FICHIER</translation>
    </message>
    <message>
        <source>GLOB</source>
        <translation>MOTIF</translation>
    </message>
    <message>
        <source>MODE</source>
        <translation>MODE</translation>
    </message>
    <message>
        <source>N</source>
        <translation>N</translation>
    </message>
    <message>
        <source>PASSWORD</source>
        <translation>MOT-DE-PASSE</translation>
    </message>
    <message>
        <source>TYPE</source>
        <translation>TYPE</translation>
    </message>
    <message>
        <source>%1: a folder stands in its place; kept</source>
        <translation>%1 : un dossier occupe sa place ; conservé</translation>
    </message>
    <message>
        <source>Cannot make a folder here: %1</source>
        <translation>Impossible de créer un dossier ici : %1</translation>
    </message>
    <message>
        <source>Cannot move %1 to %2: %3</source>
        <translation>Impossible de déplacer %1 vers %2 : %3</translation>
    </message>
    <message>
        <source>Cannot replace %1: %2</source>
        <translation>Impossible de remplacer %1 : %2</translation>
    </message>
    <message>
        <source>Extracted into %1</source>
        <translation>Extrait dans %1</translation>
    </message>
    <message>
        <source>Refusing to replace %1, which exists</source>
        <translation>%1 existe et n&apos;est pas remplacé</translation>
    </message>
    <message>
        <source>LEVEL</source>
        <translation>NIVEAU</translation>
    </message>
    <message>
        <source>the compression level: 0 (store, or fastest) to 9 (smallest); zstd up to 19, or 22; default the codec&apos;s</source>
        <translation>le niveau de compression : 0 (stocker, ou le plus rapide) à 9 (le plus petit) ; zstd jusqu&apos;à 19, ou 22 ; sinon celui du codec par défaut</translation>
    </message>
    <message>
        <source>%1: not read: %2</source>
        <translation>%1 : non lu : %2</translation>
    </message>
    <message>
        <source>a password is needed: give it with -p, --password-file or VYPACK_PASSWORD</source>
        <translation>un mot de passe est nécessaire : indiquez-le avec -p, --password-file ou VYPACK_PASSWORD</translation>
    </message>
    <message>
        <source>also show the library&apos;s own warnings and debug messages, for bug reports</source>
        <translation>afficher aussi les avertissements et les messages de débogage de la bibliothèque elle-même, pour les rapports de bogue</translation>
    </message>
    <message>
        <source>the library met problems it worked around; --debug shows them</source>
        <translation>la bibliothèque a rencontré des problèmes qu&apos;elle a contournés ; --debug les affiche</translation>
    </message>
    <message>
        <source>Could not read %1: %2</source>
        <translation>Impossible de lire %1 : %2</translation>
    </message>
    <message>
        <source>The compressed data is damaged: %1</source>
        <translation>Les données compressées sont endommagées : %1</translation>
    </message>
    <message>
        <source>the compressed data cannot be decoded</source>
        <translation>les données compressées ne peuvent pas être décodées</translation>
    </message>
    <message>
        <source>%1: only zip and 7z archives can be encrypted</source>
        <translation>%1 : seules les archives zip et 7z peuvent être chiffrées</translation>
    </message>
    <message>
        <source>7z: encrypt the member names too, so that the archive lists only with the password (implies --encrypt; zip cannot hide its names)</source>
        <translation>7z : chiffrer aussi les noms des membres, pour que l&apos;archive ne se liste qu&apos;avec le mot de passe (implique --encrypt ; zip ne peut pas cacher ses noms)</translation>
    </message>
    <message>
        <source>Password to encrypt %1 with: </source>
        <translation>Mot de passe pour chiffrer %1 : </translation>
    </message>
    <message>
        <source>The same password again: </source>
        <translation>Le même mot de passe, à nouveau : </translation>
    </message>
    <message>
        <source>an empty password cannot encrypt; nothing was written</source>
        <translation>un mot de passe vide ne peut pas chiffrer ; rien n&apos;a été écrit</translation>
    </message>
    <message>
        <source>encrypt the new members with PASSWORD (zip and 7z: AES-256; tar cannot be encrypted), and read an encrypted archive with it; other users can see it in the process list: prefer --encrypt or --password-file</source>
        <translation>chiffrer les nouveaux membres avec MOT-DE-PASSE (zip et 7z : AES-256 ; tar ne peut pas être chiffré), et lire avec lui une archive chiffrée ; les autres utilisateurs le voient dans la liste des processus : préférez --encrypt ou --password-file</translation>
    </message>
    <message>
        <source>encrypt with the password on the first line of FILE</source>
        <translation>chiffrer avec le mot de passe de la première ligne de FICHIER</translation>
    </message>
    <message>
        <source>no password given; nothing was written</source>
        <translation>aucun mot de passe donné ; rien n&apos;a été écrit</translation>
    </message>
    <message>
        <source>no terminal to ask for the password on: give it with -p, --password-file or VYPACK_PASSWORD</source>
        <translation>aucun terminal où demander le mot de passe : indiquez-le avec -p, --password-file ou VYPACK_PASSWORD</translation>
    </message>
    <message>
        <source>standard input is not a terminal to ask for the password on: give it with -p, --password-file or VYPACK_PASSWORD</source>
        <translation>l&apos;entrée standard n&apos;est pas un terminal où demander le mot de passe : indiquez-le avec -p, --password-file ou VYPACK_PASSWORD</translation>
    </message>
    <message>
        <source>tar archives cannot be encrypted; use zip or 7z</source>
        <translation>les archives tar ne peuvent pas être chiffrées ; utilisez zip ou 7z</translation>
    </message>
    <message>
        <source>the two passwords differ; nothing was written</source>
        <translation>les deux mots de passe diffèrent ; rien n&apos;a été écrit</translation>
    </message>
    <message>
        <source>zip archives cannot hide their member names; --encrypt-names needs a 7z archive</source>
        <translation>les archives zip ne peuvent pas cacher les noms de leurs membres ; --encrypt-names demande une archive 7z</translation>
    </message>
    <message>
        <source>encrypt the new members with the password in VYPACK_PASSWORD, else with one asked twice on the terminal; without this option, -p or --password-file nothing is encrypted</source>
        <translation>chiffrer les nouveaux membres avec le mot de passe de VYPACK_PASSWORD, sinon avec un mot de passe demandé deux fois sur le terminal ; sans cette option, -p ou --password-file rien n&apos;est chiffré</translation>
    </message>
</context>
</TS>
