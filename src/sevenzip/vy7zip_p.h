#ifndef VY7ZIP_P_H
#define VY7ZIP_P_H

// Private records of the 7z format, shared by the header reader
// (vy7zipheader.cpp), the folder decoder (vy7zipdecoder.cpp), opening and
// entries (vy7zip.cpp) and the writer (vy7zipwriter.cpp).

#include "vy7zip.h"

#include "core/vybytes_p.h"
#include "core/vypack_p.h"
#include "streams/vy7zaes_p.h"

#include <QByteArray>
#include <QSet>
#include <QVector>

#include <memory>

class Vy7zSession;
class Vy7zWrittenEntry;
struct Vy7zOldArchive;
struct Vy7zEncoding;
struct Vy7zAesKey;

/// One coder of a folder.
struct Vy7zCoder
{
    int numInStreams = 1;
    int numOutStreams = 1;
    QVector<unsigned char> properties;
    quint64 methodID = 0;

    bool isSimpleCoder() const { return numInStreams == 1 && numOutStreams == 1; }
};

/// A folder: coders wired by bind pairs. In- and out-streams are numbered
/// folder-wide, coder 0's first; bind pair k feeds in-stream inIndexes[k]
/// from out-stream outIndexes[k]; unbound inputs are fed by the packed
/// streams listed in packedStreams (file order), and the one unbound output
/// is the folder's result.
struct Vy7zFolder
{
    bool unpackCRCDefined = false;
    quint32 unpackCRC = 0;
    QVector<Vy7zCoder> folderInfos;
    QVector<quint64> inIndexes;
    QVector<quint64> outIndexes;
    QVector<quint64> packedStreams;
    /// Size of every coder output, in out-stream order.
    QVector<quint64> unpackSizes;

    // Where the folder lies, set by Vy7ZipPrivate::placeFolders() once the
    // streams information is read.
    /// Index in Vy7ZipPrivate::packSizes of the folder's first packed stream;
    /// the others follow it there as on the device.
    int firstPackStream = 0;
    /// Device position of the first packed stream; -1 when the header puts
    /// the folder's packed streams (partly) past the device's end.
    qint64 packOffset = -1;
    /// Index in Vy7ZipPrivate::unpackSizes (and digests) of the folder's
    /// first substream.
    int firstSubstream = 0;
    /// Where the folder's output starts when the outputs of all folders are
    /// counted back to back: the position() of its files is counted so.
    quint64 unpackStart = 0;

    /// Index into unpackSizes of the folder's result, or -1 when every
    /// output is bound (a broken folder).
    int mainOutStream() const;
    quint64 getUnpackSize() const;
    int getNumInStreams() const;
    int getNumOutStreams() const;
    quint32 getCoderInStreamIndex(int coderIndex) const;
    quint32 getCoderOutStreamIndex(int coderIndex) const;
    int findBindPairForInStream(quint64 inStreamIndex) const;
    int findBindPairForOutStream(quint64 outStreamIndex) const;
    /// The coder owning the stream and the stream's number within it; false
    /// when the index is past the last coder.
    bool findInStream(quint64 streamIndex, int *coderIndex, int *coderStreamIndex) const;
    bool findOutStream(quint64 streamIndex, int *coderIndex, int *coderStreamIndex) const;
};

/// One item of the files information. Its name stays in the header bytes
/// until the entry is made: an archive of a million files would hold a
/// million strings twice over otherwise.
struct Vy7zFileInfo
{
    /// Offset of the name's UTF-16 units in the header, -1 when it has none.
    int nameAt = -1;
    int nameUnits = 0;
    quint32 attributes = 0;
    bool attribDefined = false;
};

/// Why the bytes of a folder, and so of its files, cannot be given.
enum class Vy7zFailure : quint8 {
    None,
    Damaged, ///< the data does not decode, or fails its CRC
    Unsupported, ///< a coder without a decoder here
    Encrypted, ///< an encryption coder
};

/// What reading has learnt of a folder. A folder is decoded only when one
/// of its members is read: damage is found then, and only the members
/// whose bytes lie at or after it lose them.
struct Vy7zFolderState
{
    /// Known from the header: a coder without a decoder here.
    bool unsupported = false;
    /// It holds an AES coder: its members need a password, and a rewrite
    /// (which would store them unencrypted) cannot take their bytes.
    bool encrypted = false;
    enum Check : quint8 { Unchecked, Good, Bad };
    /// The folder's own CRC, compared when decoding reached its end.
    Check crc = Unchecked;
    /// Where decoding met damage (Corrupt) or the device's end (Truncated):
    /// the bytes from there on cannot be had.
    quint64 damagedFrom = ~quint64(0);
    VypackError damage = VypackError::NoError;
    /// The key of its AES coder (an index of Vy7ZipPrivate::keys), once made.
    int key = -1;
    /// The coder in the way of an unsupported or encrypted folder, as 7-Zip names it.
    QString method;
};

/// A substream that holds a link's target: read when the target is first
/// asked for, or caught as the folder is decoded past it.
struct Vy7zLink
{
    quint64 start = 0; ///< as substreamStarts counts
    quint64 size = 0;
    int folder = -1;
    QByteArray target;
    bool read = false;
};

/// A key made from the password for the salt and rounds of an AES coder.
struct Vy7zKey
{
    QByteArray salt;
    int cyclesPower = 0;
    QByteArray key;
    /// Data decrypted with it passed a CRC: a later failure is damage.
    bool verified = false;
};

/// How far a call that decodes much has come, for the progress handler.
struct Vy7zProgress
{
    QString entry;
    qint64 done = 0;
    qint64 total = 0;
    qint64 nextReport = 0;
};

/// A file or link of a 7z archive, read from the archive. Its position() is
/// where its bytes start when the outputs of all folders are counted back to
/// back, so entries sort in the archive's order and the folder follows from
/// it; nothing else is kept per entry. Entries made by writing point into
/// the session's pending bytes instead.
class Vy7ZipFileEntry : public VypackFile
{
public:
    Vy7ZipFileEntry(Vy7Zip *zip, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink, qint64 pos, qint64 size);
    ~Vy7ZipFileEntry() override;

    /// The whole content, decoded now; empty with the archive's error set
    /// when it cannot be had (damaged, encrypted without a password, a
    /// method without a decoder, too large for memory).
    QByteArray data() const override;
    /// A device that decodes the content as it is read; null with the
    /// archive's error set when it cannot be had at all (a method without a
    /// decoder). Damage found while reading fails that read.
    QIODevice *createDevice() const override;

    /// Why a rewrite cannot take this member's bytes as they are known now:
    /// a method without a decoder, encryption, or damage found by a read.
    Vy7zFailure failure() const;
    bool isDamaged() const { return failure() != Vy7zFailure::None; }
    /// The method or encryption in the way, as 7-Zip names it.
    QString method() const;

private:
    Vy7ZipPrivate *zip() const;
};

/// A member as its reads see it.
struct Vy7zMember
{
    QString name;
    /// The entry it was made from: only compared, never followed (it may
    /// be gone), to find its path for the password provider.
    const VypackEntry *entry = nullptr;
    int folder = -1;
    quint64 offset = 0; ///< in the folder's output
    qint64 size = 0;
    quint32 crc = 0;
    bool crcDefined = false;
};

/// The device of a member: its bytes decoded from its folder as they are
/// read, checked against the member's CRC (and the folder's, where the
/// member has none) when a read reaches its end. Reads only while the open
/// it was made in lasts.
class Vy7zMemberDevice : public QIODevice
{
public:
    Vy7zMemberDevice(Vy7ZipPrivate *zip, const Vy7zMember &member, std::weak_ptr<const void> open);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_member.size; }
    /// What the progress of data() is reported to; null for none.
    void setProgress(Vy7zProgress *progress) { m_progress = progress; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    /// The checks due when a read reaches the end; false with the error set.
    bool checkEnd();
    qint64 fail();

    Vy7ZipPrivate *m_zip;
    Vy7zMember m_member;
    std::weak_ptr<const void> m_open;
    Vy7zProgress *m_progress = nullptr;
    quint32 m_crc = 0;
    qint64 m_crcPos = 0; ///< the CRC covers the bytes before this
    bool m_failed = false;
};

/// A stream of bytes inside a folder: a packed stream, or a coder's output.
/// Every coder's stream gives exactly the size the header declares for it.
class Vy7zStream
{
public:
    virtual ~Vy7zStream();
    /// Up to @p size bytes into @p out: how many, 0 once all are given, or
    /// -1 with error() and detail() set.
    virtual qint64 read(char *out, qint64 size) = 0;
    VypackError error() const { return m_error; }
    /// What went wrong, for the log.
    QString detail() const { return m_detail; }

protected:
    qint64 fail(VypackError code, const QString &detail);
    /// Takes over the failure of @p input.
    qint64 failFrom(const Vy7zStream &input);

private:
    VypackError m_error = VypackError::NoError;
    QString m_detail;
};

/// The one folder being decoded, from its start: reads that go on where the
/// last one stopped continue it, a read further back starts it anew.
struct Vy7zFolderReader
{
    int folder = -1;
    std::unique_ptr<Vy7zStream> stream;
    quint64 pos = 0;
    quint32 crc = 0;
    /// The first link (an index of Vy7ZipPrivate::links) not passed yet.
    int nextLink = 0;
    QByteArray scratch;
};

class Vy7ZipPrivate
{
public:
    explicit Vy7ZipPrivate(Vy7Zip *parent);
    ~Vy7ZipPrivate();

    static Vy7ZipPrivate *get(Vy7Zip *zip) { return zip->d; }

    /// Empties the parse state (streams tables, items, times, header cursor);
    /// leaves packPos, numPackStreams, header, m_currentFile and
    /// m_entryList.
    void clear();

    // ---- header cursor (vy7zipheader.cpp). Every reader reads at the
    // cursor; a read past the end returns the failure value and leaves the
    // cursor not ok for good, which every record reader checks, so a header
    // that runs out fails instead of being read on as zeros.
    void setHeader(const QByteArray &bytes);
    bool cursorOk() const { return cursor.ok(); }
    bool atHeaderEnd() const { return cursor.atEnd(); }
    int readByte();
    quint32 readUInt32();
    quint64 readUInt64();
    quint64 readNumber();
    QString readString();
    /// Moves past a name as readString() reads it: where its units start in
    /// the header (-1 when it has no end) and how many there are.
    int skipString(int *units);
    /// The name of @p units UTF-16 units at @p at of the header being read.
    QString stringAt(int at, int units) const;
    void skipData(quint64 size);
    bool findAttribute(int attribute);
    void readBoolVector(int numItems, QVector<bool> &v);
    void readBoolVector2(int numItems, QVector<bool> &v);
    void readHashDigests(int numItems, QVector<bool> &defined, QVector<quint32> &crcs);
    bool readUInt64DefVector(int numFiles, QVector<quint64> &values, QVector<bool> &defined);
    /// A count read from the header that sizes a table: false (and the
    /// cursor failed) when it could not be backed by the bytes left, so an
    /// absurd count fails before anything is allocated for it.
    /// @p itemsPerByte is how many items one header byte can describe at most.
    bool plausibleCount(quint64 count, int itemsPerByte = 1);

    // ---- streams information (vy7zipheader.cpp)
    bool readMainStreamsInfo();
    bool readPackInfo();
    bool readUnpackInfo();
    bool folderItem(Vy7zFolder *folder);
    /// One coder record of a folder.
    bool readCoder(Vy7zCoder *coder);
    bool readSubStreamsInfo();
    /// The substream counts per folder; the record type that follows them,
    /// or -1.
    int readNumUnpackStreams();
    bool readSubStreamSizes(int type);
    bool readSubStreamDigests(int type);
    /// Fills in where each folder's packed streams and substreams are; false
    /// when the folders need more packed streams than the header lists.
    bool placeFolders();
    /// The packed bytes of folder @p index, all its packed streams back to
    /// back, as a window over the archive's device (owned by the caller);
    /// null when they are not on the device.
    QIODevice *folderPackedData(int index) const;
    /// The size of all packed streams of folder @p index.
    quint64 folderPackedSize(int index) const;

    // ---- decoding (vy7zipdecoder.cpp)
    /// What opening a folder's decoders gives besides the stream.
    struct OpenedFolder
    {
        std::unique_ptr<Vy7zStream> stream;
        VypackError error = VypackError::NoError;
        QString detail;
        int key = -1; ///< the key its AES coder uses, an index of keys
    };
    /// The decoders of folder @p index wired as its bind pairs say, reading
    /// its packed streams from the device; a null stream with the error set
    /// when they cannot be set up (a password needed for @p member, or for
    /// the archive's headers when null; a method without a decoder; no
    /// memory).
    OpenedFolder openFolder(int index, const Vy7zMember *member);
    /// The first coder of folder @p index without a decoder here, or null.
    const Vy7zCoder *unsupportedCoder(int index) const;
    /// readMainStreamsInfo at the cursor, then the whole output of its
    /// folders, which must all decode (an encoded header). False with the
    /// error set.
    bool readPackedHeader(QByteArray *out);

    // ---- reading members (vy7zipread.cpp)
    /// Reads @p size bytes of the output of the folder of @p who at
    /// @p offset into @p out (null: decodes past them). False with the
    /// archive's error set, the message naming @p who. A read further back
    /// than the folder's decoder stands starts it anew.
    bool readFolder(quint64 offset, char *out, qint64 size, const Vy7zMember &who, Vy7zProgress *progress);
    /// Decodes the folder of @p who to its end unless its CRC was compared
    /// already; false with the error set unless it matched.
    bool checkFolder(const Vy7zMember &who);
    /// A member's own CRC did not match: damage, or a wrong password when
    /// the folder is encrypted with a key nothing has proven yet. False.
    bool memberCrcFailed(const Vy7zMember &who);
    /// The member's data passed its checks: a key that decrypted it is right.
    void memberGood(int folder);
    /// The folder holding the byte at @p position, or -1.
    int folderAt(quint64 position) const;
    /// The substream of @p size bytes at @p position, or -1.
    int substreamAt(quint64 position, quint64 size) const;
    /// The read state of the folders just read, and where their
    /// substreams start.
    void setUpReading();
    /// The target of the pending link @p entry, read from its folder.
    void readLinkTarget(VypackEntry *entry);
    /// Keeps the bytes of the links among @p size bytes decoded at the
    /// reader's position.
    void catchLinks(const char *data, qint64 size);
    /// The key for an AES coder of @p params, made from the password (the
    /// provider is told the path of @p member, or the archive's name when it
    /// is null): its index in keys, or -1 when there is no password.
    int aesKey(const Vy7zAesParams &params, const Vy7zMember *member);
    /// One decoding step failed with @p code: the error for @p who, and
    /// what the folder's state keeps of it. False.
    /// (@p decoding: the data failed, not the setting up.)
    bool decodingFailed(VypackError code, const QString &detail, const Vy7zMember &who, bool decoding);
    /// Whether a folder's data needs no password or its key has passed a
    /// CRC: only then is a failure damage.
    bool keyProven(const Vy7zFolderState &state) const;
    /// Sets WrongPassword with @p message, drops the keys nothing proved and
    /// tells the core the password was wrong. False.
    bool wrongPassword(const QString &message);
    /// Sets the error of a member that cannot be read for @p code. False.
    bool failMember(VypackError code, const Vy7zMember &who, const QString &method = QString());
    /// The decoded bytes a read hands on, or decodes past: the folder's CRC
    /// and the links among them.
    void took(const char *data, qint64 size);
    /// Drops the keys no data has proven (after a wrong password).
    void forgetKeys();
    /// Drops every key, its bytes wiped.
    void dropKeys();
    /// Lets go of everything reading holds: the decoder, keys, link targets.
    void stopReading();
    /// The member's path from the archive's root, for the password provider.
    QString pathOf(const VypackEntry *entry) const;
    /// The failure that stops a rewrite from taking the bytes at @p position.
    Vy7zFailure rewriteFailure(quint64 position, QString *method) const;

    // ---- opening (vy7zip.cpp)
    /// Everything after the next header's CRC check; sets the error on failure.
    bool readHeader();
    /// The real header behind kEncodedHeader, into @p decoded.
    bool readEncodedHeader(QByteArray *decoded);
    /// Where the signature header says the next header lies.
    struct NextHeader
    {
        qint64 offset = 0;
        quint64 size = 0;
        quint32 crc = 0;
    };
    bool readStartHeader(QIODevice *dev, NextHeader *next);
    /// The start header behind a self-extractor's program: @p start and
    /// headerBase are set to the first signature after headerBase whose
    /// start header passes its CRC.
    bool findStartHeader(QIODevice *dev, char *start);
    /// Reads and checks the next header into @p bytes and points the cursor
    /// at them.
    bool readNextHeader(QIODevice *dev, const NextHeader &next, QByteArray *bytes);
    bool readFilesInfo(QVector<bool> *emptyStreamVector, QVector<bool> *emptyFileVector, QVector<bool> *antiFileVector);
    /// The empty-stream, empty-file and anti flags of the items, as far as
    /// the files information has given them.
    struct ItemFlags
    {
        QVector<bool> *emptyStream;
        QVector<bool> *emptyFile;
        QVector<bool> *anti;
        int numEmptyStreams;
    };
    /// One record of the files information; false with the error set only
    /// for a record found wrong (a failed cursor is the caller's to check).
    bool readFilesRecord(int type, quint64 size, int n, ItemFlags *flags);
    /// The external byte of a names or attributes record (and its index).
    void skipExternal();
    void readNames(int n);
    void readAttributes(int n);
    bool readTimesRecord(int type, int n);
    /// The item's path as the header stores it.
    QString itemPath(const Vy7zFileInfo &info) const;
    /// The item's modification time, to the second; invalid when it has none.
    QDateTime itemTime(int index) const;
    /// The entry of item @p index (with its stream @p stream, or -1).
    VypackEntry *makeEntry(int index, int stream, bool isDir, const QString &name);
    void createEntries(const QVector<bool> &emptyStreamVector, const QVector<bool> &emptyFileVector,
        const QVector<bool> &antiFileVector);
    /// Forgets what only opening needs: the items and their times.
    void dropItems();

    // ---- writing (vy7zipwriter.cpp, vy7zipupdate.cpp)
    /// Refuses a writing call (which has written nothing): false.
    bool refuse(VypackError code, const QString &message);
    /// False with the call refused unless the archive is open for writing.
    bool checkWritable(const char *operation);
    /// The parent directory and last name of @p path, or null with the call
    /// refused.
    VypackDirectory *splitPath(const QString &path, QString *name);
    /// Removes an earlier file or link named @p name from @p parent, so that
    /// the later one wins; false with the call refused for a directory.
    bool makeRoomFor(VypackDirectory *parent, const QString &name, const QString &path);
    /// The writing session, begun by the first member written.
    Vy7zSession *session();
    /// How new folders are compressed, from the settings.
    Vy7zEncoding encoding() const;
    /// Makes the key from the password (set, or given by the provider
    /// while reading) once; true without one, false when libcrypto fails.
    bool makeKey();
    /// Where temporary files of packed data go.
    QString spillFolder() const;
    /// What an update needs of the archive being read (read-write opens):
    /// each item as stored, and the entry made for it (@p entry null for
    /// an item without one). Called for every item, in header order.
    void noteOldItem(int index, bool hasStream, bool isDir, const QString &path, const VypackEntry *entry);
    /// The same for the streams tables, once they are read: the folders
    /// where they lie.
    void keepOldArchive();
    /// Puts the archive together when it is closed: the old folders kept
    /// as they are, the session's, the headers; false with the error set.
    bool writeArchive();
    /// Forgets what this open wrote and read for writing.
    void dropSession();
    /// Sets @p message as a write failure: false.
    bool failSession(const QString &message);

    Vy7Zip *q;

    // Streams tables of the header being read, or rebuilt by the writer.
    QVector<bool> packCRCsDefined;
    QVector<quint32> packCRCs;
    QVector<quint64> numUnpackStreamsInFolders;
    QVector<Vy7zFolder> folders;
    // Items of the files information, in header order; the writer rebuilds
    // them from the tree when it closes.
    QVector<Vy7zFileInfo> fileInfos;
    QVector<bool> cTimesDefined;
    QVector<quint64> cTimes;
    QVector<bool> aTimesDefined;
    QVector<quint64> aTimes;
    QVector<bool> mTimesDefined;
    QVector<quint64> mTimes;
    QVector<bool> startPositionsDefined;
    QVector<quint64> startPositions;
    QVector<int> fileInfoPopIDs;
    quint64 packPos = 0;
    quint64 numPackStreams = 0;
    QVector<quint64> packSizes;
    /// Substream sizes, folder after folder.
    QVector<quint64> unpackSizes;
    QVector<bool> digestsDefined;
    QVector<quint32> digests;
    /// Where each substream starts, its folder's unpackStart plus the
    /// substreams before it there: file entries' position() is one of these.
    QVector<quint64> substreamStarts;
    QVector<bool> isAnti;
    // Reading the members (vy7zipread.cpp).
    QVector<Vy7zFolderState> folderStates;
    /// The substreams that are link targets, in the archive's order.
    QVector<Vy7zLink> links;
    std::unique_ptr<Vy7zFolderReader> reader;
    /// Keys made from the password; wiped when the archive closes.
    QVector<Vy7zKey> keys;
    quint8 major = 0;
    quint8 minor = 0;
    /// Device position of the signature header; packed streams and the next
    /// header are counted from 32 bytes past it.
    qint64 headerBase = 0;

    VyByteReader cursor;
    quint64 headerSize = 0;
    quint64 countSize = 0;
    /// The header being written; every writer appends to it.
    QByteArray header;
    /// The header being read (for the names of the items), while opening.
    QByteArray headerBytes;
    /// The file that writeData appends to; not owned.
    Vy7zWrittenEntry *m_currentFile = nullptr;
    /// What this open has written, and what the update keeps of the archive read.
    std::unique_ptr<Vy7zSession> writing;
    std::unique_ptr<Vy7zOldArchive> old;
    /// The settings of the folders written (setCompressionLevel() and so on).
    int level = -1;
    int threads = 1;
    bool encryptHeaders = false;
    /// The key new folders (and headers) are encrypted with: made from the
    /// password when the session begins, wiped with it.
    std::shared_ptr<const Vy7zAesKey> writeKey;
    /// The headers just read were encrypted: an update keeps them so.
    bool headersEncrypted = false;
    /// Lives while the archive is open: member devices made in this open
    /// read only while it does.
    std::shared_ptr<const void> openToken;
    /// The archive opened read-write was read whole: only then may closing
    /// write over it.
    bool readOk = false;
    /// Something was written since the open; an update that wrote nothing
    /// leaves the archive as it was.
    bool changed = false;
};

/// 7-Zip's name of a coder method, or its id in hex.
QString vy7zMethodName(quint64 id);

/// Seconds since 1970 of a Windows file time, the fraction dropped.
qint64 vy7zToTimeT(quint64 fileTime);
/// Windows file time of Unix seconds.
quint64 vy7zRtlSecondsSince1970ToSpecTime(uint seconds);
/// The dictionary size that an LZMA2 property byte (0 to 39) declares.
quint64 vy7zLzma2DicSizeFromProp(int p);

#endif
