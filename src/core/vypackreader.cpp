// The forward-only reader: the data as one stream, the formats' walkers
// found by what the data starts with, and each entry with its data.
#include "vypackreader.h"
#include "vypack_p.h"
#include "vypacklog.h"
#include "vypackreader_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VypackReader", text);
}

// What the source reads from the device at once; what the walkers ask for
// is usually less (headers) or read straight through (large data).
constexpr int SourceBuffer = 64 * 1024;

std::vector<VypackStreamFormat> &registry()
{
    static std::vector<VypackStreamFormat> formats;
    return formats;
}

} // namespace

bool vypackRegisterStreamFormat(const VypackStreamFormat &format)
{
    std::vector<VypackStreamFormat> &formats = registry();
    const auto at = std::upper_bound(formats.begin(), formats.end(), format,
        [](const VypackStreamFormat &a, const VypackStreamFormat &b) { return a.rank < b.rank; });
    formats.insert(at, format);
    return true;
}

bool VypackStreamWalker::skipData()
{
    char scratch[16384];
    for (;;) {
        const qint64 n = readData(scratch, sizeof scratch);
        if (n == 0)
            return true;
        if (n < 0)
            return false;
    }
}

// The caller's device as a stream that blocks: a socket or a process says
// "nothing yet" with an empty read, a pipe in a QFile blocks by itself, and
// either way a short read from here means the data has ended. It counts
// what it took, for progress.
class VypackStreamSource : public QIODevice
{
public:
    VypackStreamSource(QIODevice *dev, VypackReaderPrivate *reader)
        : m_dev(dev)
        , m_reader(reader)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_buffer.size() - m_used; }
    bool atEnd() const override { return m_used == m_buffer.size() && !const_cast<VypackStreamSource *>(this)->fill(); }

    /// The first @p size bytes (fewer when the data is shorter), left to be read.
    QByteArray head(int size)
    {
        while (m_buffer.size() - m_used < size && fill(size)) { }
        return m_buffer.mid(m_used, size);
    }
    /// Bytes taken from the device so far.
    qint64 taken() const { return m_taken; }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        qint64 done = 0;
        while (done < maxlen) {
            if (m_used == m_buffer.size()) {
                // Large reads go straight to the caller once the buffer is empty.
                if (maxlen - done >= SourceBuffer) {
                    const qint64 n = readDevice(data + done, maxlen - done);
                    if (n <= 0)
                        break;
                    done += n;
                    continue;
                }
                if (!fill())
                    break;
            }
            const qint64 n = qMin<qint64>(maxlen - done, m_buffer.size() - m_used);
            memcpy(data + done, m_buffer.constData() + m_used, size_t(n));
            m_used += int(n);
            done += n;
        }
        return done == 0 && m_failed ? -1 : done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    /// Appends what the device has (waiting for it), up to @p want bytes; false at the end.
    bool fill(int want = SourceBuffer);
    /// One read of the device, waiting while it has nothing yet; 0 at its end.
    qint64 readDevice(char *data, qint64 maxlen);

    QIODevice *m_dev;
    VypackReaderPrivate *m_reader;
    QByteArray m_buffer;
    int m_used = 0;
    qint64 m_taken = 0;
    bool m_failed = false;
    bool m_ended = false;
};

class VypackReaderPrivate
{
public:
    bool start();
    bool fail(VypackError code, const QString &message)
    {
        if (error == VypackError::NoError) {
            error = code;
            errorString = message;
        }
        failed = true;
        return false;
    }
    /// Tells the progress handler; false (Cancelled recorded) when it says stop.
    bool report(const QString &entryPath);
    /// Drops the current entry and its data device.
    void dropEntry();
    /// Makes the entry object for @p e, whose path is @p clean.
    void makeEntry(const VypackStreamEntry &e, const QString &clean);

    QIODevice *dev = nullptr;
    std::unique_ptr<QFile> file;
    QString fileName;
    std::unique_ptr<VypackStreamSource> source;
    std::unique_ptr<VypackStreamWalker> walker;
    const VypackStreamFormat *format = nullptr;
    QByteArray head;
    bool started = false;
    bool finished = false;
    bool failed = false;
    std::unique_ptr<VypackEntry> entry;
    QString path;
    // A new data device for every entry: devices handed out for an entry
    // watch it, so that they fail once the reader has moved on.
    std::unique_ptr<QIODevice> data;
    VypackError error = VypackError::NoError;
    QString errorString;
    VypackProgressHandler progress;
    qint64 nextReport = 0;
    qint64 total = -1;
    QString password;
};

qint64 VypackStreamSource::readDevice(char *data, qint64 maxlen)
{
    if (m_ended || m_failed)
        return 0;
    for (;;) {
        const qint64 n = m_dev->read(data, maxlen);
        if (n < 0) {
            m_failed = true;
            m_reader->fail(VypackError::ReadFailed, tr("Could not read the archive: %1").arg(m_dev->errorString()));
            return -1;
        }
        if (n > 0) {
            m_taken += n;
            if (m_reader->progress && m_taken >= m_reader->nextReport && !m_reader->report(m_reader->path)) {
                m_failed = true;
                return -1;
            }
            return n;
        }
        // Nothing now: a socket or a process may still send more.
        if (!m_dev->waitForReadyRead(-1) && m_dev->bytesAvailable() == 0) {
            m_ended = true;
            return 0;
        }
    }
}

bool VypackStreamSource::fill(int want)
{
    if (m_used > 0 && m_used == m_buffer.size()) {
        m_buffer.clear();
        m_used = 0;
    }
    const int have = m_buffer.size();
    m_buffer.resize(have + qMax(want, 1));
    const qint64 n = readDevice(m_buffer.data() + have, m_buffer.size() - have);
    m_buffer.resize(have + int(qMax<qint64>(n, 0)));
    return n > 0;
}

QIODevice *VypackStreamContext::source() const
{
    return m_reader->source.get();
}

QByteArray VypackStreamContext::head() const
{
    return m_reader->head;
}

bool VypackStreamContext::fail(VypackError code, const QString &message)
{
    return m_reader->fail(code, message);
}

QString VypackStreamContext::password() const
{
    return m_reader->password;
}

namespace {

// The current entry's content as a device, read through the walker.
class VypackStreamData : public QIODevice
{
public:
    VypackStreamData(VypackReaderPrivate *reader, qint64 size)
        : m_reader(reader)
        , m_size(size)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override
    {
        if (m_ended)
            return 0;
        return m_size >= 0 ? m_size - m_read : 1;
    }
    bool atEnd() const override { return m_ended || (m_size >= 0 && m_read >= m_size); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (m_reader->failed || !m_reader->walker)
            return -1;
        const qint64 n = m_reader->walker->readData(data, maxlen);
        if (n < 0) {
            m_reader->failed = true;
            setErrorString(m_reader->errorString);
            return -1;
        }
        if (n == 0 && maxlen > 0)
            m_ended = true;
        m_read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    VypackReaderPrivate *m_reader;
    qint64 m_size;
    qint64 m_read = 0;
    bool m_ended = false;
};

// What a stream entry's createDevice() gives: the reader's data device seen
// through a device of the caller's, which fails once the entry is gone.
// Unbuffered, so that it takes no more than asked from the shared stream.
class VypackStreamView : public QIODevice
{
public:
    explicit VypackStreamView(QIODevice *data)
        : m_data(data)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data ? m_data->bytesAvailable() : 0; }
    bool atEnd() const override { return !m_data || m_data->atEnd(); }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        if (!m_data) {
            setErrorString(tr("The reader has moved past this entry"));
            return -1;
        }
        return m_data->read(data, maxlen);
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QPointer<QIODevice> m_data;
};

// A file entry of the reader: its content is the reader's data device while
// the entry is current.
class VypackStreamFile : public VypackFile
{
public:
    VypackStreamFile(VypackReaderPrivate *reader, const QString &name, uint mode, const QString &user,
        const QString &group, const QString &link, qint64 size)
        : VypackFile(nullptr, name, int(mode), QDateTime(), user, group, link, 0, size)
        , m_data(reader->data.get())
    {
    }

    QByteArray data() const override
    {
        if (!m_data || size() > std::numeric_limits<int>::max() - 64)
            return QByteArray();
        return m_data->readAll();
    }
    QIODevice *createDevice() const override
    {
        if (!m_data)
            return nullptr;
        return new VypackStreamView(m_data);
    }

private:
    QPointer<QIODevice> m_data;
};

} // namespace

bool VypackReaderPrivate::report(const QString &entryPath)
{
    if (!progress)
        return true;
    const qint64 done = source ? source->taken() : 0;
    nextReport = done + ProgressStep;
    if (progress(VypackProgress { done, total, entryPath }))
        return true;
    return fail(VypackError::Cancelled, tr("The operation was cancelled"));
}

bool VypackReaderPrivate::start()
{
    if (file) {
        const QFileInfo info(fileName);
        if (info.isDir())
            return fail(VypackError::IsDirectory, tr("%1 is a directory").arg(fileName));
        if (!file->open(QIODevice::ReadOnly)) {
            const VypackError why = !info.exists() ? VypackError::NotFound
                : !info.isReadable()               ? VypackError::PermissionDenied
                                                   : VypackError::ReadFailed;
            return fail(why, tr("Could not open %1: %2").arg(fileName, file->errorString()));
        }
    }
    if (!dev)
        return fail(VypackError::InvalidArgument, tr("No file name or device was given"));
    if (!dev->isOpen() && !dev->open(QIODevice::ReadOnly))
        return fail(VypackError::ReadFailed, tr("Could not open the device for reading: %1").arg(dev->errorString()));
    if (!dev->isReadable())
        return fail(VypackError::InvalidArgument, tr("The device is not open for reading"));
    total = dev->isSequential() ? -1 : dev->size() - dev->pos();
    source = std::make_unique<VypackStreamSource>(dev, this);
    head = source->head(StreamHeadSize);
    if (failed)
        return false;
    if (head.isEmpty()) {
        // As an empty tar file: an archive without entries.
        finished = true;
        return true;
    }
    for (const VypackStreamFormat &f : registry()) {
        if (!f.recognizes(head))
            continue;
        format = &f;
        VypackStreamContext context(this);
        walker = f.create(context);
        return walker != nullptr || fail(VypackError::UnsupportedMethod, tr("The archive cannot be read"));
    }
    return fail(VypackError::NotAnArchive, tr("The data is no tar, zip or ar archive"));
}

void VypackReaderPrivate::dropEntry()
{
    entry.reset();
    data.reset();
    path.clear();
}

void VypackReaderPrivate::makeEntry(const VypackStreamEntry &e, const QString &clean)
{
    path = clean;
    const QString name = clean.mid(clean.lastIndexOf(QLatin1Char('/')) + 1);
    const uint mode = e.mode;
    switch (e.kind) {
    case VypackStreamEntry::Directory:
        data = std::make_unique<VypackStreamData>(this, 0);
        entry = std::make_unique<VypackDirectory>(nullptr, name, int(mode), QDateTime(), e.user, e.group, QString());
        break;
    case VypackStreamEntry::SymLink:
    case VypackStreamEntry::HardLink:
    case VypackStreamEntry::File: {
        const bool hasContent = e.kind == VypackStreamEntry::File;
        const qint64 size = hasContent ? e.size : 0;
        data = std::make_unique<VypackStreamData>(this, size);
        entry = std::make_unique<VypackStreamFile>(
            this, name, mode, e.user, e.group, e.kind == VypackStreamEntry::File ? QString() : e.linkTarget, size);
        break;
    }
    }
    VypackEntryPrivate *p = VypackEntryPrivate::get(entry.get());
    p->hardLink = e.kind == VypackStreamEntry::HardLink;
    p->encrypted = e.encrypted;
    const auto id
        = [](qint64 v) { return v >= 0 && v < VypackEntryPrivate::NoId ? uint(v) : VypackEntryPrivate::NoId; };
    p->setIds(id(e.uid), id(e.gid));
    if (e.mtime >= 0 && e.mtime < 0xffffffffLL)
        p->setUnixTime(uint(e.mtime));
    else if (e.mtime != VypackStreamEntry::NoTime)
        p->date = QDateTime::fromSecsSinceEpoch(e.mtime, Qt::LocalTime);
}

// A path as entries have it: cleaned, no leading '/', never "." alone.
static QString cleanedPath(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    while (clean.startsWith(QLatin1Char('/')))
        clean.remove(0, 1);
    return clean == QLatin1String(".") ? QString() : clean;
}

VypackReader::VypackReader(QIODevice *device)
    : d(new VypackReaderPrivate)
{
    d->dev = device;
}

VypackReader::VypackReader(const QString &fileName)
    : d(new VypackReaderPrivate)
{
    d->fileName = fileName;
    d->file = std::make_unique<QFile>(fileName);
    d->dev = d->file.get();
}

VypackReader::~VypackReader()
{
    // The entry's data device points into the walker: it goes first.
    d->dropEntry();
    d->walker.reset();
    vypackWipe(d->password);
    delete d;
}

bool VypackReader::next()
{
    if (!d->started) {
        d->started = true;
        if (!d->start())
            return false;
    }
    if (d->failed || d->finished || !d->walker) {
        d->dropEntry();
        return false;
    }
    if (d->entry && !d->walker->skipData()) {
        d->fail(VypackError::Corrupt, tr("The archive is damaged"));
        d->dropEntry();
        return false;
    }
    d->dropEntry();
    for (;;) {
        VypackStreamEntry e;
        const VypackStreamWalker::Step step = d->walker->next(e);
        if (step != VypackStreamWalker::Step::Entry) {
            if (step == VypackStreamWalker::Step::End)
                d->finished = true;
            else
                d->fail(VypackError::Corrupt, tr("The archive is damaged"));
            return false;
        }
        const QString clean = cleanedPath(e.path);
        if (clean.isEmpty()) {
            qCWarning(VypackLog) << "Skipping an entry without a usable name:" << e.path;
            if (!d->walker->skipData())
                return d->fail(VypackError::Corrupt, tr("The archive is damaged"));
            continue;
        }
        d->makeEntry(e, clean);
        if (!d->report(d->path)) {
            d->dropEntry();
            return false;
        }
        return true;
    }
}

const VypackEntry *VypackReader::entry() const
{
    return d->entry.get();
}

QString VypackReader::path() const
{
    return d->path;
}

QIODevice *VypackReader::device() const
{
    return d->data.get();
}

QString VypackReader::format() const
{
    return d->format ? QString::fromLatin1(d->format->name) : QString();
}

bool VypackReader::extractTo(const QString &dest, const VypackExtractOptions &options)
{
    return vypackExtractStream(
        *this, dest, options, [this](VypackError code, const QString &message) { d->fail(code, message); });
}

VypackError VypackReader::error() const
{
    return d->error;
}

QString VypackReader::errorString() const
{
    return d->errorString;
}

void VypackReader::setProgressHandler(VypackProgressHandler handler)
{
    d->progress = std::move(handler);
}

void VypackReader::setPassword(const QString &password)
{
    vypackWipe(d->password);
    d->password = password;
}
