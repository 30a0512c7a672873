#include "vyrcc.h"

#include "vybytes_p.h"
#include "vylimitediodevice.h"
#include "vypack_p.h"
#include "vypacklog.h"
#include "vyrcc_layout_p.h"
#include "vyrcc_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QResource>
#include <QUuid>

#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>
#include <zstd.h>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("VyRcc", text);
}

// Deeper trees are refused: every lookup walks the path from the root, so a
// long chain of directories would cost its depth squared. rcc cannot make
// paths anywhere near this deep from a file system.
constexpr int MaxDepth = 1024;

// deflate expands one byte to at most 1032; a zstd block of at most 128 KiB
// takes at least 3 bytes. A larger size in a member's header is a lie that
// would only make the reader allocate it.
constexpr quint64 MaxDeflateRatio = 1032;
constexpr quint64 ZstdBlockMax = 128 * 1024;
constexpr quint64 ZstdBlockMinBytes = 3;

// Qt reads a zlib member as if it inflated to the size in its header, past
// the end of what it really inflated to when that is less. Inflating it once
// is the only way to know; a stream that fails or grows beyond the size makes
// Qt refuse the member cleanly, so only a short one is a fault.
bool inflatesShort(const char *stream, quint64 length, quint64 declared)
{
    z_stream z {};
    if (inflateInit(&z) != Z_OK)
        return true;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(stream));
    z.avail_in = uInt(length);
    char scratch[16384];
    quint64 total = 0;
    int rc = Z_OK;
    while (rc == Z_OK && total <= declared) {
        z.next_out = reinterpret_cast<Bytef *>(scratch);
        z.avail_out = sizeof scratch;
        rc = inflate(&z, Z_NO_FLUSH);
        total += sizeof scratch - z.avail_out;
    }
    inflateEnd(&z);
    return rc == Z_STREAM_END && total < declared;
}

} // namespace

bool vyRccCheckCollection(const char *data, qint64 size, QString *why)
{
    using namespace VyRccLayout;
    auto fail = [why](const char *reason) {
        if (why)
            *why = QString::fromLatin1(reason);
        return false;
    };

    VyByteReader header(data, size);
    const char *magic = header.raw(sizeof Magic);
    if (!magic || memcmp(magic, Magic, sizeof Magic) != 0)
        return fail("no resource collection signature");
    const quint32 version = header.u32be();
    const quint32 treeOffset = header.u32be();
    const quint32 dataOffset = header.u32be();
    const quint32 namesOffset = header.u32be();
    if (version >= 3)
        header.u32be(); // the compression flags are Qt's to judge
    if (!header.ok())
        return fail("truncated header");
    if (version < quint32(MinVersion) || version > quint32(MaxVersion))
        return fail("unknown format version");
    if (treeOffset >= size || dataOffset >= size || namesOffset >= size)
        return fail("section offset beyond the end of the file");

    const int nodeSize = version >= 2 ? NodeSizeV2 : NodeSize;
    const qint64 nodeCount = (size - treeOffset) / nodeSize;
    if (nodeCount < 1)
        return fail("no root node");
    VyByteReader names(data + namesOffset, size - namesOffset);
    VyByteReader payload(data + dataOffset, size - dataOffset);
    auto node = [&](qint64 index) { return VyByteReader(data + treeOffset + index * nodeSize, nodeSize); };

    VyByteReader root = node(0);
    root.seek(NodeFlags);
    if (!(root.u16be() & Directory))
        return fail("the root is not a directory");

    // Every node is reached once from the root, so the walk ends and no
    // directory contains itself.
    std::vector<bool> seen(size_t(nodeCount), false);
    seen[0] = true;
    struct Pending
    {
        qint64 index;
        int depth;
    };
    std::vector<Pending> dirs { { 0, 0 } };
    std::vector<char16_t> name;
    while (!dirs.empty()) {
        const Pending dir = dirs.back();
        dirs.pop_back();
        VyByteReader rec = node(dir.index);
        rec.seek(NodeChildCount);
        const quint64 childCount = rec.u32be();
        const quint64 firstChild = rec.u32be();
        if (firstChild + childCount > quint64(nodeCount))
            return fail("children outside the tree");
        if (childCount > 0 && dir.depth >= MaxDepth)
            return fail("tree too deep");

        uint previousHash = 0;
        for (qint64 child = qint64(firstChild); child < qint64(firstChild + childCount); ++child) {
            if (seen[size_t(child)])
                return fail("a node is reached twice");
            seen[size_t(child)] = true;

            VyByteReader c = node(child);
            const quint32 nameOffset = c.u32be();
            const quint16 flags = c.u16be();

            names.seek(nameOffset);
            const quint16 length = names.u16be();
            const uint hash = names.u32be();
            const char *chars = names.raw(qsizetype(length) * 2);
            if (!names.ok())
                return fail("name outside the file");
            name.resize(length);
            for (int i = 0; i < length; ++i)
                name[size_t(i)] = char16_t((uchar(chars[2 * i]) << 8) | uchar(chars[2 * i + 1]));
            // A name must be one path component, or paths would lead elsewhere
            // (".." out of the collection's root).
            const bool dots = (length == 1 && name[0] == u'.') || (length == 2 && name[0] == u'.' && name[1] == u'.');
            if (length == 0 || dots || std::find(name.begin(), name.end(), u'/') != name.end())
                return fail("a name that is not a single path component");
            // Lookups search the children by hash; a wrong or unsorted one
            // leaves members that are listed but cannot be opened.
            if (hash != qt_hash(QStringView(name.data(), qsizetype(name.size()))) || hash < previousHash)
                return fail("name hash wrong or out of order");
            previousHash = hash;

            if (flags & Directory) {
                dirs.push_back({ child, dir.depth + 1 });
                continue;
            }
            c.seek(NodeDataOffset);
            payload.seek(c.u32be());
            const quint64 stored = payload.u32be();
            const char *bytes = payload.raw(qsizetype(stored));
            if (!payload.ok())
                return fail("data outside the file");
            if (flags & Compressed) {
                if (stored < 4)
                    return fail("compressed data too short");
                const quint64 declared = VyByteReader(bytes, 4).u32be();
                if (declared > MaxDeflateRatio * (stored - 4) + MaxDeflateRatio)
                    return fail("uncompressed size beyond what the data can hold");
                if (inflatesShort(bytes + 4, stored - 4, declared))
                    return fail("zlib data shorter than its size");
            } else if (flags & CompressedZstd) {
                // Qt sizes the member by the frame's content size; rcc always
                // writes it.
                const unsigned long long declared = ZSTD_getFrameContentSize(bytes, size_t(stored));
                if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR)
                    return fail("zstd data without its size");
                if (declared > (stored / ZstdBlockMinBytes + 1) * ZstdBlockMax)
                    return fail("uncompressed size beyond what the data can hold");
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------- entries

VyRccFileEntry::VyRccFileEntry(Vypack *archive, const QString &name, int access, const QDateTime &date,
    const QString &user, const QString &group, qint64 size, const QString &resourcePath)
    : VypackFile(archive, name, access, date, user, group, QString(), 0, size)
    , m_resourcePath(resourcePath)
{
}

VyRccFileEntry::~VyRccFileEntry() = default;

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
        return QByteArray();
    }
    return file.read(size());
}

QIODevice *VyRccFileEntry::createDevice() const
{
    auto *file = new QFile(m_resourcePath);
    if (!file->open(QIODevice::ReadOnly)) {
        // A closed device handed out as if it could be read helps no one.
        qCWarning(VypackLog) << "Couldn't open" << m_resourcePath;
        delete file;
        return nullptr;
    }
    auto *window = new VyLimitedIODevice(file, 0, size());
    file->setParent(window);
    return window;
}

// ---------------------------------------------------------------- archive

class VyRccPrivate
{
public:
    void createEntries(const QDir &dir, VypackDirectory *parentDir, const QString &pathInCollection, int depth);
    void release(QIODevice *dev);

    VyRcc *q = nullptr;
    VypackTreeBuilder *builder = nullptr;
    QString m_prefix;
    // The bytes that were checked are the bytes registered: a mapping of the
    // file, or a copy where it cannot be mapped. Registering by file name
    // would let Qt read the file again, unchecked.
    const uchar *registered = nullptr;
    uchar *mapped = nullptr;
    QByteArray copy;
};

void VyRccPrivate::createEntries(
    const QDir &dir, VypackDirectory *parentDir, const QString &pathInCollection, int depth)
{
    if (depth > MaxDepth)
        return;
    const QStringList names = dir.entryList();
    for (const QString &name : names) {
        const QString entryPath = dir.path() + QLatin1Char('/') + name;
        const QString memberPath = pathInCollection.isEmpty() ? name : pathInCollection + QLatin1Char('/') + name;
        const QFileInfo info(entryPath);
        if (info.isFile()) {
            builder->insert(memberPath,
                new VyRccFileEntry(q, name, 0444, info.lastModified(), parentDir->user(), parentDir->group(),
                    qMax<qint64>(0, info.size()), entryPath));
            continue;
        }
        auto *sub
            = new VypackDirectory(q, name, 0555, info.lastModified(), parentDir->user(), parentDir->group(), QString());
        if (builder->insert(memberPath, sub) == VypackTreeBuilder::Inserted)
            createEntries(QDir(entryPath), sub, memberPath, depth + 1);
    }
}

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
}

VyRcc::~VyRcc()
{
    if (isOpen())
        close();
    delete d;
}

bool VyRcc::openArchive(QIODevice::OpenMode mode)
{
    if (mode == QIODevice::WriteOnly) {
        // Every write is refused, so closing must not replace the file with
        // an empty one: drop the save file now.
        VypackPrivate::get(this)->abortWriting();
        return true;
    }
    if (mode != QIODevice::ReadOnly && mode != QIODevice::ReadWrite) {
        setErrorString(tr("Unsupported mode %1").arg(uint(mode)));
        return false;
    }

    d->release(device());
    d->m_prefix = QLatin1Char('/') + QUuid::createUuid().toString();
    const QString failed = tr("Failed to register resource %1 under prefix %2").arg(fileName(), d->m_prefix);

    QIODevice *dev = device();
    auto *file = qobject_cast<QFileDevice *>(dev);
    const qint64 size = dev ? dev->size() : 0;
    if (file && size > 0)
        d->mapped = file->map(0, size);
    const char *bytes = reinterpret_cast<const char *>(d->mapped);
    qint64 length = size;
    if (!bytes && dev) {
        d->copy = dev->readAll();
        bytes = d->copy.constData();
        length = d->copy.size();
    }

    QString why;
    if (!bytes || !vyRccCheckCollection(bytes, length, &why)) {
        qCWarning(VypackLog) << "Not a usable resource collection:" << fileName() << why;
        d->release(dev);
        setErrorString(failed);
        return false;
    }
    if (!QResource::registerResource(reinterpret_cast<const uchar *>(bytes), d->m_prefix)) {
        d->release(dev);
        setErrorString(failed);
        return false;
    }
    d->registered = reinterpret_cast<const uchar *>(bytes);

    VypackTreeBuilder builder(this);
    d->builder = &builder;
    d->createEntries(QDir(QLatin1Char(':') + d->m_prefix), rootDir(), QString(), 0);
    d->builder = nullptr;
    return true;
}

bool VyRcc::closeArchive()
{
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
