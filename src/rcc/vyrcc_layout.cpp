#include "vyrcc_layout_p.h"

#include "core/vybytes_p.h"

#include <QHashFunctions>
#include <QString>

#include <algorithm>
#include <cstring>
#include <vector>
#include <zlib.h>
#include <zstd.h>

using namespace VyRccLayout;

namespace {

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

class Checker
{
public:
    Checker(const char *data, qint64 size)
        : m_data(data)
        , m_size(size)
    {
    }

    const char *header();
    const char *tree();

private:
    VyByteReader node(qint64 index) const
    {
        return VyByteReader(m_data + m_treeOffset + index * m_nodeSize, m_nodeSize);
    }
    const char *child(qint64 index, uint *previousHash, bool *isDir);
    const char *name(quint32 offset, uint *previousHash);
    const char *member(quint16 flags, quint32 offset);

    const char *m_data;
    qint64 m_size;
    quint32 m_version = 0;
    quint32 m_treeOffset = 0;
    int m_nodeSize = NodeSize;
    qint64 m_nodeCount = 0;
    VyByteReader m_names;
    VyByteReader m_payload;
    std::vector<char16_t> m_nameUnits;
};

// Each step returns null when it passes, else the fault.
const char *Checker::header()
{
    VyByteReader r(m_data, m_size);
    const char *magic = r.raw(sizeof Magic);
    if (!magic || memcmp(magic, Magic, sizeof Magic) != 0)
        return "no resource collection signature";
    r.seek(HeaderVersion);
    m_version = r.u32be();
    r.seek(HeaderTreeOffset);
    m_treeOffset = r.u32be();
    r.seek(HeaderDataOffset);
    const quint32 dataOffset = r.u32be();
    r.seek(HeaderNamesOffset);
    const quint32 namesOffset = r.u32be();
    // The version 3 compression flags are Qt's to judge; only their room counts.
    r.seek(m_version >= 3 ? HeaderSizeV3 : HeaderSize);
    if (!r.ok())
        return "truncated header";
    if (m_version < quint32(MinVersion) || m_version > quint32(MaxVersion))
        return "unknown format version";
    if (m_treeOffset >= m_size || dataOffset >= m_size || namesOffset >= m_size)
        return "section offset beyond the end of the file";
    m_nodeSize = m_version >= 2 ? NodeSizeV2 : NodeSize;
    m_nodeCount = (m_size - m_treeOffset) / m_nodeSize;
    if (m_nodeCount < 1)
        return "no root node";
    m_names = VyByteReader(m_data + namesOffset, m_size - namesOffset);
    m_payload = VyByteReader(m_data + dataOffset, m_size - dataOffset);
    return nullptr;
}

const char *Checker::tree()
{
    VyByteReader root = node(0);
    root.seek(NodeFlags);
    if (!(root.u16be() & Directory))
        return "the root is not a directory";
    // Every node is reached once from the root, so the walk ends and no
    // directory contains itself.
    std::vector<bool> seen(size_t(m_nodeCount), false);
    seen[0] = true;
    std::vector<std::pair<qint64, int>> dirs { { 0, 0 } }; // node, depth
    while (!dirs.empty()) {
        const auto [dir, depth] = dirs.back();
        dirs.pop_back();
        VyByteReader rec = node(dir);
        rec.seek(NodeChildCount);
        const quint64 childCount = rec.u32be();
        rec.seek(NodeFirstChild);
        const quint64 firstChild = rec.u32be();
        if (firstChild + childCount > quint64(m_nodeCount))
            return "children outside the tree";
        if (childCount > 0 && depth >= MaxDepth)
            return "tree too deep";
        uint previousHash = 0;
        for (qint64 c = qint64(firstChild); c < qint64(firstChild + childCount); ++c) {
            if (seen[size_t(c)])
                return "a node is reached twice";
            seen[size_t(c)] = true;
            bool isDir = false;
            if (const char *fault = child(c, &previousHash, &isDir))
                return fault;
            if (isDir)
                dirs.push_back({ c, depth + 1 });
        }
    }
    return nullptr;
}

const char *Checker::child(qint64 index, uint *previousHash, bool *isDir)
{
    VyByteReader c = node(index);
    c.seek(NodeNameOffset);
    const quint32 nameOffset = c.u32be();
    c.seek(NodeFlags);
    const quint16 flags = c.u16be();
    if (const char *fault = name(nameOffset, previousHash))
        return fault;
    *isDir = flags & Directory;
    if (*isDir)
        return nullptr;
    c.seek(NodeDataOffset);
    return member(flags, c.u32be());
}

const char *Checker::name(quint32 offset, uint *previousHash)
{
    m_names.seek(offset);
    const quint16 length = m_names.u16be();
    const uint hash = m_names.u32be();
    const char *chars = m_names.raw(qsizetype(length) * 2);
    if (!m_names.ok())
        return "name outside the file";
    m_nameUnits.resize(length);
    for (size_t i = 0; i < length; ++i)
        m_nameUnits[i] = char16_t((uchar(chars[2 * i]) << 8) | uchar(chars[2 * i + 1]));
    // One path component, or paths would lead elsewhere (".." out of the
    // collection's root into every other registered resource).
    const QStringView view(m_nameUnits.data(), qsizetype(length));
    if (length == 0 || view == u"." || view == u".." || view.contains(u'/'))
        return "a name that is not a single path component";
    // Lookups search the children by hash; a wrong or unsorted one leaves
    // members that are listed but cannot be opened.
    if (hash != qt_hash(view) || hash < *previousHash)
        return "name hash wrong or out of order";
    *previousHash = hash;
    return nullptr;
}

const char *Checker::member(quint16 flags, quint32 offset)
{
    m_payload.seek(offset);
    const quint64 stored = m_payload.u32be();
    const char *bytes = m_payload.raw(qsizetype(stored));
    if (!m_payload.ok())
        return "data outside the file";
    if (flags & Compressed) {
        if (stored < quint64(ZlibStream))
            return "compressed data too short";
        VyByteReader prefix(bytes, ZlibStream);
        prefix.seek(ZlibUncompressedSize);
        const quint64 declared = prefix.u32be();
        const quint64 streamBytes = stored - quint64(ZlibStream);
        if (declared > MaxDeflateRatio * (streamBytes + 1))
            return "uncompressed size beyond what the data can hold";
        if (inflatesShort(bytes + ZlibStream, streamBytes, declared))
            return "zlib data shorter than its size";
    } else if (flags & CompressedZstd) {
        // Qt sizes the member by the frame's content size; rcc always writes it.
        const unsigned long long declared = ZSTD_getFrameContentSize(bytes, size_t(stored));
        if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR)
            return "zstd data without its size";
        if (declared > (stored / ZstdBlockMinBytes + 1) * ZstdBlockMax)
            return "uncompressed size beyond what the data can hold";
    }
    return nullptr;
}

} // namespace

bool vyRccCheckCollection(const char *data, qint64 size, QString *why)
{
    Checker checker(data, size);
    const char *fault = checker.header();
    if (!fault)
        fault = checker.tree();
    if (fault && why)
        *why = QString::fromLatin1(fault);
    return !fault;
}
