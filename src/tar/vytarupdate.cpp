// Updating a tar archive: the members' bytes on the device, removing,
// renaming and replacing them, and the rewrite that carries it out when the
// archive is closed (through a save file, or over a caller's device).

#include "vytar.h"
#include "vytar_p.h"
#include "vytardevices_p.h"

#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFileDevice>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cstring>

using namespace VyTarLayout;

namespace {

// Rewriting moves the whole archive: large pieces save system calls.
constexpr qint64 CopyChunk = 256 * 1024;

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VyTar", text);
}

bool isAtOrBelow(const QString &path, const QString &top)
{
    return path == top || (path.startsWith(top) && path.at(top.size()) == QLatin1Char('/'));
}

// Copies byte ranges of one device to another, telling the progress
// handler how far the source has been read.
class RangeCopier
{
public:
    /// With @p total -1 the progress handler is not told.
    RangeCopier(QIODevice *in, QIODevice *out, VypackPrivate *core, qint64 total)
        : m_in(in)
        , m_out(out)
        , m_core(core)
        , m_total(total)
        , m_buffer(int(CopyChunk), Qt::Uninitialized)
    {
    }

    bool copy(qint64 from, qint64 to)
    {
        if (to > from && !m_in->seek(from))
            return fail(false);
        for (qint64 at = from; at < to;) {
            const qint64 n = m_in->read(m_buffer.data(), qMin(CopyChunk, to - at));
            if (n <= 0)
                return fail(false);
            if (!write(m_buffer.constData(), n))
                return false;
            at += n;
            m_read = qMax(m_read, at);
            if (!report())
                return false;
        }
        return true;
    }
    QByteArray bytes(qint64 from, qint64 to)
    {
        if (!m_in->seek(from))
            return QByteArray();
        const QByteArray b = m_in->read(to - from);
        return b.size() == to - from ? b : QByteArray();
    }
    bool write(const char *data, qint64 size) { return m_out->write(data, size) == size || fail(true); }
    bool finish()
    {
        m_read = m_total;
        return m_core->progress(m_total, m_total);
    }
    bool failed() const { return m_failed; }

private:
    bool fail(bool writing)
    {
        m_failed = true;
        const QIODevice *dev = writing ? m_out : m_in;
        m_core->fail(writing ? VypackError::WriteFailed : VypackError::ReadFailed,
            tr("Failed to write back temp file: %1").arg(dev->errorString()));
        return false;
    }
    bool report()
    {
        if (m_total < 0 || m_read < m_nextReport)
            return true;
        m_nextReport = m_read + ProgressStep;
        return m_core->progress(m_read, m_total);
    }

    QIODevice *m_in;
    QIODevice *m_out;
    VypackPrivate *m_core;
    qint64 m_total;
    qint64 m_read = 0;
    qint64 m_nextReport = 0;
    bool m_failed = false;
    QByteArray m_buffer;
};

} // namespace

VypackEntry *VyTar::VyTarPrivate::treeEntry(const QString &path) const
{
    VypackDirectory *root = VypackPrivate::get(q)->root();
    return const_cast<VypackEntry *>(VypackDirectoryPrivate::get(root)->entry(path, nullptr));
}

QString vyTarTreePath(const QString &path)
{
    QString clean = QDir::cleanPath(path);
    while (clean.startsWith(QLatin1Char('/')))
        clean.remove(0, 1);
    return clean == QLatin1String(".") ? QString() : clean;
}

void VyTar::VyTarPrivate::startSpan(const QString &path, bool isDir)
{
    pending = VyTarSpan();
    pending.path = vyTarTreePath(path);
    pending.isDir = isDir;
    pending.start = isReadWrite() ? tarEnd : q->device()->pos();
}

void VyTar::VyTarPrivate::endSpan(qint64 headerEnd, qint64 end)
{
    pending.headerEnd = headerEnd;
    pending.end = end;
    if (isReadWrite())
        spans.append(pending);
}

void VyTar::VyTarPrivate::insertWritten(const QString &path, VypackEntry *entry, bool isDir)
{
    // As reading the archive back would place it: the later of one path counts.
    VypackTreeBuilder tree(q, VypackTreeBuilder::LaterReplaces, VypackTreeBuilder::ObstacleRefusesMember);
    tree.insert(vyTarTreePath(path), entry, isDir);
}

void VyTar::VyTarPrivate::replaceExisting(const QString &path, bool isDir)
{
    const QString clean = vyTarTreePath(path);
    for (int i = 0; i < spans.size(); ++i) {
        if (!spans.at(i).removed && spans.at(i).isDir == isDir && spans.at(i).path == clean)
            dropSpan(i);
    }
}

void VyTar::VyTarPrivate::dropSpan(int i)
{
    VyTarSpan &gone = spans[i];
    gone.removed = true;
    changed = true;
    if (gone.isDir || !gone.hardLinkTo.isEmpty())
        return;
    // A hard link shares the content of the member it names, which must
    // not go with that member: the first link takes it over, as a file
    // system keeps an inode while a link to it is left, and the other links
    // name that one from then on.
    const int holder = gone.contentOf >= 0 ? gone.contentOf : i;
    int heir = -1;
    for (int j = 0; j < spans.size(); ++j) {
        VyTarSpan &link = spans[j];
        if (link.removed || link.hardLinkTo != gone.path)
            continue;
        VypackEntry *entry = treeEntry(link.path);
        VypackEntryPrivate *e = entry ? VypackEntryPrivate::get(entry) : nullptr;
        if (heir < 0) {
            heir = j;
            link.contentOf = holder;
            link.hardLinkTo.clear();
            link.relinked = false;
            link.renamed = true;
            if (e) {
                e->hardLink = false;
                e->symlink.clear();
                const VypackEntry *content = treeEntry(spans.at(holder).path);
                if (content && content->isFile()) {
                    e->file.pos = static_cast<const VypackFile *>(content)->position();
                    e->file.size = static_cast<const VypackFile *>(content)->size();
                }
            }
        } else {
            link.hardLinkTo = spans.at(heir).path;
            link.relinked = true;
            if (e)
                e->symlink = link.hardLinkTo;
        }
    }
}

bool VyTar::VyTarPrivate::refuseChange()
{
    // Its members have gone into a stream (perhaps through a compressor)
    // that is not read back.
    return VypackPrivate::get(q)->fail(VypackError::UnsupportedMethod,
        tr("A tar archive opened for writing only cannot remove or rename members; open it for reading and writing"));
}

bool VyTar::VyTarPrivate::removeMembers(const QString &path)
{
    if (!isReadWrite())
        return refuseChange();
    for (int i = 0; i < spans.size(); ++i) {
        if (!spans.at(i).removed && isAtOrBelow(spans.at(i).path, path))
            dropSpan(i);
    }
    return true;
}

bool VyTar::VyTarPrivate::renameMembers(const QString &from, const QString &to)
{
    if (!isReadWrite())
        return refuseChange();
    for (VyTarSpan &s : spans) {
        if (s.removed)
            continue;
        if (!s.hardLinkTo.isEmpty() && isAtOrBelow(s.hardLinkTo, from)) {
            s.hardLinkTo = to + s.hardLinkTo.mid(from.size());
            s.relinked = true;
            // The link's own entry is the core's to move when it is below @p from.
            if (VypackEntry *link = treeEntry(s.path))
                VypackEntryPrivate::get(link)->symlink = s.hardLinkTo;
        }
        if (isAtOrBelow(s.path, from)) {
            s.path = to + s.path.mid(from.size());
            s.renamed = true;
        }
    }
    changed = true;
    return true;
}

bool VyTar::VyTarPrivate::copyArchive(QIODevice *in, QIODevice *out, qint64 from)
{
    VypackPrivate *core = VypackPrivate::get(q);
    RangeCopier copier(in, out, core, tarEnd);
    qint64 at = from;
    for (const VyTarSpan &s : qAsConst(spans)) {
        if (s.end <= from)
            continue;
        // Between members: a global pax header, a nameless member skipped.
        if (s.start > at && !copier.copy(at, s.start))
            return false;
        at = s.end;
        if (s.removed)
            continue;
        const VyTarSpan &content = s.contentOf >= 0 ? spans.at(s.contentOf) : s;
        if (!s.renamed && !s.relinked) {
            if (!copier.copy(s.start, s.end))
                return false;
            continue;
        }
        const QString name = s.isDir ? s.path + QLatin1Char('/') : s.path;
        const QByteArray old = copier.bytes(content.start, content.headerEnd);
        if (old.isEmpty())
            return core->fail(VypackError::ReadFailed, tr("Failed to write back temp file: %1").arg(in->errorString()));
        const QByteArray headers
            = renamedHeaders(old, s.renamed ? &name : nullptr, s.relinked ? &s.hardLinkTo : nullptr);
        if (!copier.write(headers.constData(), headers.size()) || !copier.copy(content.headerEnd, content.end))
            return false;
    }
    if (tarEnd > at && !copier.copy(at, tarEnd))
        return false;
    static const char zeros[2 * BlockSize] = {};
    return copier.write(zeros, sizeof(zeros)) && copier.finish();
}

bool VyTar::VyTarPrivate::rewriteNamed()
{
    // A new file beside the old one replaces it only when complete.
    QSaveFile target(q->fileName());
    if (!target.open(QIODevice::WriteOnly))
        return VypackPrivate::get(q)->fail(
            VypackError::WriteFailed, tr("Failed to write back temp file: %1").arg(target.errorString()));
    if (!copyArchive(q->device(), &target, 0)) {
        target.cancelWriting();
        return false;
    }
    if (!target.commit())
        return VypackPrivate::get(q)->fail(
            VypackError::WriteFailed, tr("Failed to write back temp file: %1").arg(target.errorString()));
    return true;
}

bool VyTar::VyTarPrivate::rewriteDevice()
{
    // A caller's device is rewritten where it lies, from the first member
    // that changed on; its old bytes are kept aside and put back if a write fails.
    QIODevice *dev = q->device();
    VypackPrivate *core = VypackPrivate::get(q);
    qint64 first = tarEnd;
    for (const VyTarSpan &s : qAsConst(spans)) {
        if (s.removed || s.renamed || s.relinked || s.contentOf >= 0) {
            first = s.start;
            break;
        }
    }
    const qint64 oldSize = dev->size();
    VyTarTempFile newTail;
    VyTarTempFile oldTail;
    if (!newTail.open() || !oldTail.open())
        return core->fail(
            VypackError::WriteFailed, tr("Failed to write back temp file: %1").arg(newTail.errorString()));
    RangeCopier keep(dev, &oldTail, core, -1);
    if (!copyArchive(dev, &newTail, first) || !keep.copy(first, oldSize))
        return false;
    // The device ends where what is put there ends, where it can be cut.
    const auto put = [&](QIODevice *tail) {
        RangeCopier back(tail, dev, core, -1);
        if (!dev->seek(first) || !back.copy(0, tail->size()))
            return false;
        if (auto *file = qobject_cast<QFileDevice *>(dev))
            return file->resize(first + tail->size());
        if (auto *buffer = qobject_cast<QBuffer *>(dev))
            buffer->buffer().resize(int(first + tail->size()));
        return true;
    };
    if (put(&newTail))
        return true;
    const VypackError why = core->error;
    const QString message = core->errorStr;
    if (!put(&oldTail))
        qCWarning(VypackLog) << "Could not take back the failed rewrite of the archive";
    return core->fail(why, message);
}

bool VyTar::VyTarPrivate::writeBackTempFile(const QString &fileName)
{
    // The codec the archive was read with: the name may carry no known suffix (".tgz").
    const VyCompressionDevice::CompressionType type
        = mimetype.isEmpty() ? VyCompressionDevice::None : VyCompressionDevice::compressionTypeForMimeType(mimetype);
    VypackPrivate *core = VypackPrivate::get(q);
    // Through a save file, so that a failed write-back leaves the old archive intact.
    QSaveFile target(fileName);
    if (!target.open(QIODevice::WriteOnly))
        return core->fail(VypackError::WriteFailed, tr("Failed to write back temp file: %1").arg(target.errorString()));
    VyCompressionDevice dev(&target, false, type);
    dev.setThreadCount(threads);
    dev.setCompressionLevel(level);
    if (!dev.open(QIODevice::WriteOnly))
        return core->fail(VypackError::WriteFailed, tr("Failed to write back temp file: %1").arg(dev.errorString()));
    if (!useLzmaContainer(&dev))
        return core->fail(VypackError::UnsupportedMethod,
            tr("Failed to write back temp file: %1").arg(tr("Could not start the lzma compressor")));
    if (mimetype == QLatin1String("application/x-gzip") || mimetype == QLatin1String("application/x-bzip")
        || mimetype == QLatin1String("application/x-lzma") || mimetype == QLatin1String("application/x-xz"))
        dev.setOrigFileName(origFileName);

    bool ok;
    if (changed) {
        ok = copyArchive(tmpFile, &dev, 0);
    } else {
        RangeCopier copier(tmpFile, &dev, core, tmpFile->size());
        ok = copier.copy(0, tmpFile->size()) && copier.finish();
    }
    dev.close();
    if (ok && dev.error() != QFileDevice::NoError)
        ok = core->fail(VypackError::WriteFailed, tr("Failed to write back temp file: %1").arg(dev.errorString()));
    if (!ok) {
        target.cancelWriting();
        return false;
    }
    if (!target.commit())
        return core->fail(VypackError::WriteFailed, tr("Failed to write back temp file: %1").arg(target.errorString()));
    return true;
}

void VyTar::VyTarPrivate::rememberEnd()
{
    // Only a file updated in place can be put back (ours is unbuffered, a
    // caller's is flushed by resize()); the bytes after the append position
    // are end blocks (or a little garbage).
    auto *file = qobject_cast<QFileDevice *>(q->device());
    canRestore = false;
    if (tmpFile || !file)
        return;
    originalSize = file->size();
    if (originalSize < tarEnd || originalSize - tarEnd > MaxRestoredTail || !file->seek(tarEnd))
        return;
    originalTail = file->read(originalSize - tarEnd);
    canRestore = originalTail.size() == originalSize - tarEnd;
    appendStart = tarEnd;
}

void VyTar::VyTarPrivate::restoreEnd()
{
    // A failed update in place must not leave half a member behind: the file
    // gets its old length and its old last bytes again.
    auto *file = static_cast<QFileDevice *>(q->device());
    if (!file->resize(appendStart) || !file->seek(appendStart) || file->write(originalTail) != originalTail.size()
        || !file->flush() || !file->resize(originalSize))
        qCWarning(VypackLog) << "Could not take back the failed update of" << file->fileName();
}

bool VyTar::closeArchive()
{
    d->dirList.clear();
    delete d->pendingEntry;
    d->pendingEntry = nullptr;
    // After a failed write nothing more is written: a compressed archive is
    // not written back, a plain one gets no end blocks after a broken member.
    if (VypackPrivate::get(this)->writeFailed) {
        if (d->appended && d->canRestore)
            d->restoreEnd();
        d->appended = false;
        d->changed = false;
    }

    // Appended entries may have covered only part of the old end blocks (or all
    // of them): a fresh end keeps other readers from warning about a lone zero block.
    if (d->isReadWrite() && d->appended && device()) {
        static const char zeros[2 * BlockSize] = {};
        if (device()->seek(d->tarEnd))
            device()->write(zeros, sizeof(zeros));
    }

    bool ok = true;
    if (d->tmpFile && (mode() & QIODevice::WriteOnly)) {
        // Unchanged, or never read completely: the archive stays as it is rather than
        // being recompressed, or replaced by what could be decoded of a damaged one.
        ok = d->readOk && (d->appended || d->changed) ? d->writeBackTempFile(fileName()) : true;
        delete d->tmpFile;
        d->tmpFile = nullptr;
        setDevice(nullptr);
    } else if (d->isReadWrite() && d->changed && d->readOk && device()) {
        ok = fileName().isEmpty() ? d->rewriteDevice() : d->rewriteNamed();
    }
    d->spans.clear();
    d->changed = false;
    return ok;
}

void VyTar::virtual_hook(int id, void *data)
{
    const auto remove = [this](const QString &path) { return d->removeMembers(path); };
    const auto rename = [this](const QString &from, const QString &to) { return d->renameMembers(from, to); };
    if (!VypackPrivate::serveEdit(id, data, remove, rename))
        Vypack::virtual_hook(id, data);
}
