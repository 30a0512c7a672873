#ifndef VYTARTESTUTIL_H
#define VYTARTESTUTIL_H

// Tar blocks built by hand, the way old or odd tools write them. The offsets
// are spelled out here on purpose: a fixture that took them from the
// library's own layout could not catch a wrong offset there.

#include <QByteArray>

#include <cstring>

namespace VyTest {

/// Recomputes the checksum of the 512-byte header at @p h: six octal digits, NUL, space.
inline void setChecksum(char *h)
{
    memset(h + 148, ' ', 8);
    uint sum = 0;
    for (int i = 0; i < 512; ++i)
        sum += static_cast<unsigned char>(h[i]);
    const QByteArray t = QByteArray::number(sum, 8).rightJustified(6, '0');
    memcpy(h + 148, t.constData(), 6);
    memcpy(h + 154, "\0 ", 2); // NUL, space
}

/// A header block of mode 0644, owner 0 and a fixed time; with @p ustar the
/// POSIX magic, without it an old-style header that only its checksum vouches for.
inline QByteArray header(const QByteArray &name, qint64 size, char type = '0', bool ustar = true)
{
    QByteArray h(512, '\0');
    memcpy(h.data(), name.constData(), size_t(qMin(name.size(), 100)));
    memcpy(h.data() + 100, "0000644", 7);
    memcpy(h.data() + 108, "0000000", 7);
    memcpy(h.data() + 116, "0000000", 7);
    memcpy(h.data() + 124, QByteArray::number(size, 8).rightJustified(11, '0').constData(), 11);
    memcpy(h.data() + 136, "14565272400", 11); // 2024-02-21 03:58:56 UTC
    h[156] = type;
    if (ustar) {
        memcpy(h.data() + 257, "ustar\0", 6);
        memcpy(h.data() + 263, "00", 2);
    }
    setChecksum(h.data());
    return h;
}

/// A header and its data, padded to whole blocks.
inline QByteArray member(const QByteArray &name, const QByteArray &data, char type = '0', bool ustar = true)
{
    QByteArray m = header(name, data.size(), type, ustar) + data;
    m.append(QByteArray(int((512 - data.size() % 512) % 512), '\0'));
    return m;
}

} // namespace VyTest

#endif
