#ifndef VY7ZIP_P_H
#define VY7ZIP_P_H

// Private records of the 7z format, shared by the header reader
// (vy7zipheader.cpp), the folder decoder (vy7zipdecoder.cpp), opening and
// entries (vy7zip.cpp) and the writer (vy7zipwriter.cpp).

#include "vy7zip.h"

#include "core/vybytes_p.h"
#include "core/vypack_p.h"

#include <QByteArray>
#include <QSet>
#include <QVector>

#include <memory>

class Vy7zSession;
class Vy7zWrittenEntry;
struct Vy7zOldArchive;
struct Vy7zEncoding;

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

/// One item of the files information.
struct Vy7zFileInfo
{
    QString path;
    quint64 size = 0;
    quint32 attributes = 0;
    quint32 crc = 0;
    bool attribDefined = false;
    bool crcDefined = false;
    bool hasStream = false;
    bool isDir = false;
};

/// Why the bytes of a folder, and so of its files, cannot be given.
enum class Vy7zFailure : quint8 {
    None,
    Damaged, ///< the data does not decode, or fails its CRC
    Unsupported, ///< a coder without a decoder here
    Encrypted, ///< an encryption coder
};

/// A file or link of a 7z archive. Its bytes live in a block shared by all
/// entries of the archive (the decoded data after opening, the pending data
/// while writing); position() is an offset into it.
class Vy7ZipFileEntry : public VypackFile
{
public:
    Vy7ZipFileEntry(Vy7Zip *zip, const QString &name, int access, const QDateTime &date, const QString &user,
        const QString &group, const QString &symlink, qint64 pos, qint64 size, const QByteArray &data);
    ~Vy7ZipFileEntry() override;

    /// Empty when the data is damaged (see isDamaged()).
    QByteArray data() const override;
    /// Null when the data is damaged.
    QIODevice *createDevice() const override;

    /// The folder holding this entry cannot be decoded (failure() says
    /// why): there are no bytes to give, only the listed size.
    bool isDamaged() const { return m_failure != Vy7zFailure::None; }
    Vy7zFailure failure() const { return m_failure; }
    /// The method or encryption in the way, as 7-Zip names it.
    QString method() const { return m_method; }
    void setFailure(Vy7zFailure failure, const QString &method)
    {
        m_failure = failure;
        m_method = method;
        VypackEntryPrivate::get(this)->encrypted = failure == Vy7zFailure::Encrypted;
    }

private:
    /// Logs why there are no bytes to give; false then.
    bool readable() const;

    const QByteArray m_data;
    QString m_method;
    Vy7zFailure m_failure = Vy7zFailure::None;
};

/// The device of a member: a window over the decoded data, which reads
/// only while the open it was made in lasts.
class Vy7zMemberDevice : public QIODevice
{
public:
    Vy7zMemberDevice(const QByteArray &data, qint64 start, qint64 length, std::weak_ptr<const void> open);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_length; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QByteArray m_data;
    qint64 m_start;
    qint64 m_length;
    std::weak_ptr<const void> m_open;
};

class Vy7ZipPrivate
{
public:
    explicit Vy7ZipPrivate(Vy7Zip *parent);
    ~Vy7ZipPrivate();

    static Vy7ZipPrivate *get(Vy7Zip *zip) { return zip->d; }

    /// Empties the parse state (streams tables, items, times, header cursor);
    /// leaves packPos, numPackStreams, header, outData, m_currentFile and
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
    struct FolderResult
    {
        qint64 offset = -1; ///< where the folder's output starts in the result; -1 if it failed
        qint64 size = 0;
        Vy7zFailure failure = Vy7zFailure::None;
        QString method; ///< with Unsupported and Encrypted, the coder in the way
    };
    /// Decodes every folder of the streams tables and appends the outputs to
    /// @p result; @p results receives one record per folder. A folder that
    /// cannot be decoded (unknown coder, damaged data, CRC mismatch) adds
    /// nothing and is marked failed; the others are still decoded. False
    /// with @p error set only when the data cannot be held at all.
    bool decodeFolders(QByteArray *result, QVector<FolderResult> *results, QString *error);
    /// readMainStreamsInfo at the cursor, then the whole output of its
    /// folders, which must all decode. Empty on failure (an encoded header),
    /// with @p failed the first folder that did not.
    QByteArray readAndDecodePackedStreams(bool readMainStreamInfo, FolderResult *failed);

    // ---- opening (vy7zip.cpp)
    /// Everything after the next header's CRC check; sets the error on failure.
    bool readHeader();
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
    void readNamesOrAttributes(int type, int n);
    bool readTimesRecord(int type, int n);
    /// Where a substream's bytes start in the decoded data (-1 for those of
    /// a folder that failed), and its folder.
    struct SubstreamPlace
    {
        qint64 offset;
        int folder;
    };
    QVector<SubstreamPlace> substreamPlaces(const QVector<FolderResult> &results) const;
    /// Size and CRC of the item with the stream @p sizeIndex, and its offset
    /// in the decoded data (0, and @p failure set, when the bytes are missing
    /// or wrong).
    qint64 locateStream(Vy7zFileInfo &info, int sizeIndex, const QVector<SubstreamPlace> &places,
        const QVector<FolderResult> &results, FolderResult *failure) const;
    /// The item's modification time, to the second; invalid when it has none.
    QDateTime itemTime(int index) const;
    void createEntries(const QVector<FolderResult> &results, const QVector<bool> &emptyStreamVector,
        const QVector<bool> &emptyFileVector, const QVector<bool> &antiFileVector);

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
    QVector<bool> isAnti;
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
    /// After an open: all decoded file data, which every file entry shares.
    QByteArray outData;
    /// The file that writeData appends to; not owned.
    Vy7zWrittenEntry *m_currentFile = nullptr;
    /// What this open has written, and what the update keeps of the archive read.
    std::unique_ptr<Vy7zSession> writing;
    std::unique_ptr<Vy7zOldArchive> old;
    /// The settings of the folders written (setCompressionLevel() and so on).
    int level = -1;
    int threads = 1;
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
/// Why a member has no data, for the log.
QString vy7zFailureText(Vy7zFailure failure, const QString &method);

/// Seconds since 1970 of a Windows file time, the fraction dropped.
qint64 vy7zToTimeT(quint64 fileTime);
/// Windows file time of Unix seconds.
quint64 vy7zRtlSecondsSince1970ToSpecTime(uint seconds);
/// The dictionary size that an LZMA2 property byte (0 to 39) declares.
quint64 vy7zLzma2DicSizeFromProp(int p);

#endif
