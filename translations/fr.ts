<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr" sourcelanguage="en">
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
        <source>Failed accessing the file %1 for adding to the archive. The error was: %2</source>
        <translation>Impossible d’accéder au fichier %1 pour l’ajouter à l’archive. L’erreur était : %2</translation>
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
</context>
<context>
    <name>VypackPrivate</name>
    <message>
        <source>Unknown error</source>
        <translation>Erreur inconnue</translation>
    </message>
</context>
</TS>
