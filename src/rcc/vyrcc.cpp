/*
 * Presents a compiled Qt resource collection as a read-only archive. Opening maps the file, or
 * copies it when it cannot be mapped, checks its structure, registers the bytes with Qt under a
 * prefix of their own and walks the resulting resource directory into entries. An entry holds only
 * a resource path, so its content can be opened only while that registration stands. The private
 * object keeps the registered pointer and the memory behind it; release() gives up both on close,
 * on a failed open and before a new one.
 */
#include "vyrcc.h"
#include "vyrcc_layout_p.h"
#include "vyrcc_p.h"

#include "core/vylimitediodevice.h"
#include "core/vypack_p.h"
#include "core/vypacklog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QUuid>

#include <cstring>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("VyRcc", text);
}

} // namespace

// ---------------------------------------------------------------- entries

VyRccFileEntry::VyRccFileEntry(Vypack *archive, const QString &name, int access, const QDateTime &date,
    const QString &user, const QString &group, qint64 size, const QString &resourcePath)
    : VypackFile(archive, name, access, date, user, group, QString(), 0, size)
    , m_resourcePath(resourcePath)
{
}

VyRccFileEntry::~VyRccFileEntry() = default;

// Constant, because createEntries() makes this class for files only and uses VypackDirectory for
// the rest.
bool VyRccFileEntry::isFile() const
{
    return true;
}

bool VyRccFileEntry::isDirectory() const
{
    return false;
}

// Both ways of reading stop at the size the entry reports: a damaged zlib
// member can inflate to more than its header promises.
QByteArray VyRccFileEntry::data() const
{
    QFile file(m_resourcePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(VypackLog) << "Couldn't open" << m_resourcePath;
        VypackPrivate::failEntry(
            this, VypackError::ReadFailed, tr("Could not read %1 from the resource collection").arg(name()));
        return QByteArray();
    }
    // An empty member gives an empty array as well, so only the failure recorded above tells the
    // two apart.
    return file.read(size());
}

QIODevice *VyRccFileEntry::createDevice() const
{
    auto *file = new QFile(m_resourcePath);
    if (!file->open(QIODevice::ReadOnly)) {
        // A closed device handed out as if it could be read helps no one.
        qCWarning(VypackLog) << "Couldn't open" << m_resourcePath;
        VypackPrivate::failEntry(
            this, VypackError::ReadFailed, tr("Could not read %1 from the resource collection").arg(name()));
        // The file has no parent yet, so nothing else would delete it.
        delete file;
        return nullptr;
    }
    // The window shows bytes 0 to size() and becomes the file's parent, so deleting the returned
    // device deletes the file too.
    auto *window = new VyLimitedIODevice(file, 0, size());
    file->setParent(window);
    return window;
}

// ---------------------------------------------------------------- archive

void VyRccPrivate::createEntries(
    const QDir &dir, VypackDirectory *parentDir, const QString &pathInCollection, int depth)
{
    // The root is depth 0. The check made before registration already refuses children below
    // MaxDepth; this bounds the recursion on its own.
    if (depth > VyRccLayout::MaxDepth)
        return;
    const QStringList names = dir.entryList();
    for (const QString &name : names) {
        const QString entryPath = dir.path() + QLatin1Char('/') + name;
        // Two paths run side by side: entryPath starts with the resource prefix and is for Qt,
        // memberPath is relative to the collection. A file b in directory a has the member path
        // a/b.
        const QString memberPath = pathInCollection.isEmpty() ? name : pathInCollection + QLatin1Char('/') + name;
        const QFileInfo info(entryPath);
        if (info.isFile()) {
            // User and group are handed down from the parent, so the whole tree carries those of
            // rootDir().
            builder->insert(memberPath,
                new VyRccFileEntry(q, name, 0444, info.lastModified(), parentDir->user(), parentDir->group(),
                    qMax<qint64>(0, info.size()), entryPath));
            continue;
        }
        auto *sub
            = new VypackDirectory(q, name, 0555, info.lastModified(), parentDir->user(), parentDir->group(), QString());
        // Descends only into a directory the builder took, so no entries are hung under one that
        // is not in the tree.
        if (builder->insert(memberPath, sub) == VypackTreeBuilder::Inserted)
            createEntries(QDir(entryPath), sub, memberPath, depth + 1);
    }
}

// Qt keeps a pointer to the bytes rather than a copy, so unregistering comes before the memory
// goes. @p dev must be the device that made the mapping. Everything is reset at the end, which
// makes a second call harmless.
void VyRccPrivate::release(QIODevice *dev)
{
    if (registered && !QResource::unregisterResource(registered, m_prefix))
        qCWarning(VypackLog) << "Couldn't unregister" << q->fileName() << "under" << m_prefix;
    if (mapped) {
        if (auto *file = qobject_cast<QFileDevice *>(dev))
            file->unmap(mapped);
    }
    registered = nullptr;
    mapped = nullptr;
    copy.clear();
}

VyRcc::VyRcc(const QString &filename)
    : Vypack(filename)
    , d(new VyRccPrivate)
{
    d->q = this;
    // Refused before any device is made: a read-write open would create a
    // missing file and map an existing one writable.
    vypackSetReadOnly(this, "VyRcc", QT_TRANSLATE_NOOP("VyRcc", "Cannot write to RCC file"));
}

VyRcc::~VyRcc()
{
    // Closed here because the base destructor can no longer reach closeArchive() of this class,
    // and release() needs d.
    if (isOpen())
        close();
    delete d;
}

bool VyRcc::openArchive(QIODevice::OpenMode mode)
{
    VypackPrivate *base = VypackPrivate::get(this);
    if (mode != QIODevice::ReadOnly)
        return base->fail(VypackError::InvalidArgument, tr("Unsupported mode %1").arg(uint(mode)));

    // Must come before the new prefix is made: release() unregisters under the one still stored.
    d->release(device());
    // A fresh UUID keeps collections that are open together apart even when their members share
    // names. Qt wants the root to start with a slash.
    d->m_prefix = QLatin1Char('/') + QUuid::createUuid().toString();
    const QString failed = tr("Failed to register resource %1 under prefix %2").arg(fileName(), d->m_prefix);

    QIODevice *dev = device();
    auto *file = qobject_cast<QFileDevice *>(dev);
    const qint64 size = dev ? dev->size() : 0;
    // An empty file cannot be mapped and falls through to the copy.
    if (file && size > 0)
        d->mapped = file->map(0, size);
    const char *bytes = reinterpret_cast<const char *>(d->mapped);
    qint64 length = size;
    // Reached when the device is no file or the mapping failed. The copy is kept in d because Qt
    // goes on reading from it, and it must not be changed while registered.
    if (!bytes && dev) {
        d->copy = dev->readAll();
        bytes = d->copy.constData();
        length = d->copy.size();
    }

    QString why;
    if (!bytes || !vyRccCheckCollection(bytes, length, &why)) {
        qCWarning(VypackLog) << "Not a usable resource collection:" << fileName() << why;
        // Worked out before release(), which takes away the memory bytes points to. With the
        // signature present the file is a damaged collection, otherwise it is none at all.
        const bool ours = bytes && length >= qint64(sizeof VyRccLayout::Magic)
            && memcmp(bytes, VyRccLayout::Magic, sizeof VyRccLayout::Magic) == 0;
        d->release(dev);
        return base->fail(ours ? VypackError::Corrupt : VypackError::NotAnArchive, failed);
    }
    if (!QResource::registerResource(reinterpret_cast<const uchar *>(bytes), d->m_prefix)) {
        d->release(dev);
        return base->fail(VypackError::Corrupt, failed);
    }
    // Set only once Qt has accepted the data, so release() on the failure paths above frees memory
    // without unregistering.
    d->registered = reinterpret_cast<const uchar *>(bytes);

    VypackTreeBuilder builder(this);
    d->builder = &builder;
    d->createEntries(QDir(QLatin1Char(':') + d->m_prefix), rootDir(), QString(), 0);
    // The builder lives on this stack frame, so the pointer to it must not outlast the walk.
    d->builder = nullptr;
    return true;
}

bool VyRcc::closeArchive()
{
    // The device is handed over because a mapping can be undone only through the file that made
    // it.
    d->release(device());
    return true;
}

bool VyRcc::doWriteDir(
    const QString &, const QString &, const QString &, mode_t, const QDateTime &, const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(this, tr("Cannot write to RCC file"), "doWriteDir", "VyRcc");
}

bool VyRcc::doWriteSymLink(const QString &, const QString &, const QString &, const QString &, mode_t,
    const QDateTime &, const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(this, tr("Cannot write to RCC file"), "doWriteSymLink", "VyRcc");
}

bool VyRcc::doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t, const QDateTime &,
    const QDateTime &, const QDateTime &)
{
    return vypackRefuseWriting(this, tr("Cannot write to RCC file"), "doPrepareWriting", "VyRcc");
}

bool VyRcc::doFinishWriting(qint64)
{
    return vypackRefuseWriting(this, tr("Cannot write to RCC file"), "doFinishWriting", "VyRcc");
}

void VyRcc::virtual_hook(int id, void *data)
{
    Vypack::virtual_hook(id, data);
}
