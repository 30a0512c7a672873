// The zip record layout and its field parsers, fed byte strings directly.

#include "core/vybytes_p.h"
#include "core/vycrc32_p.h"
#include "zip/vyzip_layout_p.h"

#include <QTest>

using namespace VyZipLayout;

namespace {

// One extra-field record: tag, size, data.
QByteArray field(quint16 tag, const QByteArray &data)
{
    QByteArray out;
    VyByteWriter w(&out);
    // Little-endian, as zip has it: field(0x5455, "\x01" + le32(1000)) gives 55 54, 05 00, 01, e8
    // 03 00 00, nine bytes in all. The size counts the data without the four bytes of tag and
    // size, and must fit 16 bits.
    w.u16le(tag);
    w.u16le(quint16(data.size()));
    w.bytes(data);
    return out;
}

QByteArray le32(quint32 v)
{
    QByteArray out;
    VyByteWriter(&out).u32le(v);
    return out;
}

} // namespace

// No archive is opened here: the parsers and converters get bytes made by field() and le32(), so a
// row can hold forms that a real tool would hardly write.
class TestVyZipLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsAreContiguous();
    void extraField_data();
    void extraField();
    void dosTimes_data();
    void dosTimes();
    void dosTimesClamped();
    void names();
    void unicodePath_data();
    void unicodePath();
};

// Each record's fields follow one another without gap or overlap.
void TestVyZipLayout::recordsAreContiguous()
{
    // Listed in the order they have in the record, since the loop compares each offset with the
    // sum of the lengths before it. For the local header that is 4 bytes of signature and 26 of
    // fields, 30 in all. A new field must go in at its place.
    const Field local[] = { Local::VersionNeeded, Local::Flags, Local::Method, Local::DosTime, Local::DosDate,
        Local::Crc, Local::CompressedSize, Local::UncompressedSize, Local::NameLength, Local::ExtraLength };
    int at = SignatureSize;
    for (const Field &f : local) {
        QCOMPARE(f.offset, at);
        at += f.length;
    }
    QCOMPARE(at, LocalHeaderSize);
    // Sizes spans the CRC and both sizes as one block. It overlaps them on purpose, so it stays
    // out of the list above and is checked on its own.
    QCOMPARE(Local::Sizes.offset, Local::Crc.offset);
    QCOMPARE(Local::Sizes.length, Local::Crc.length + Local::CompressedSize.length + Local::UncompressedSize.length);

    // Version and host system share what the zip format calls one two-byte field, and the external
    // attributes are split into two halves. The sum still has to reach the full header, 46 bytes
    // with the signature.
    const Field central[] = { Central::VersionMadeBy, Central::HostSystem, Central::VersionNeeded, Central::Flags,
        Central::Method, Central::DosTime, Central::DosDate, Central::Crc, Central::CompressedSize,
        Central::UncompressedSize, Central::NameLength, Central::ExtraLength, Central::CommentLength,
        Central::DiskNumberStart, Central::InternalAttributes, Central::ExternalAttributesLow,
        Central::ExternalAttributesHigh, Central::LocalHeaderOffset };
    at = SignatureSize;
    for (const Field &f : central) {
        QCOMPARE(f.offset, at);
        at += f.length;
    }
    QCOMPARE(at, CentralHeaderSize);

    // Ends with the length of the comment; the comment itself follows the fixed 22 bytes and is
    // not counted.
    const Field end[] = { End::DiskNumber, End::CentralDirDisk, End::RecordsOnDisk, End::RecordsTotal,
        End::CentralDirSize, End::CentralDirOffset, End::CommentLength };
    at = SignatureSize;
    for (const Field &f : end) {
        QCOMPARE(f.offset, at);
        at += f.length;
    }
    QCOMPARE(at, EndOfCentralDirSize);
}

void TestVyZipLayout::extraField_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("mtime");
    QTest::addColumn<uint>("atime");
    QTest::addColumn<bool>("timestampSeen");
    QTest::addColumn<int>("uid");

    const uint none = 7; // what the record held before
    // Three different values, so that a swapped order shows. The timestamp field has modification,
    // access, creation, with a flag bit for each; the old Unix field has access before
    // modification.
    const QByteArray m = le32(1000), a = le32(2000), c = le32(3000);
    QTest::newRow("all three times") << field(0x5455, "\x07" + m + a + c) << true << 1000u << 2000u << true << -1;
    QTest::newRow("modification time only") << field(0x5455, "\x01" + m) << true << 1000u << none << true << -1;
    // Info-ZIP's central form: the flags name two times, the data holds one.
    QTest::newRow("announced access time missing") << field(0x5455, "\x03" + m) << true << 1000u << none << false << -1;
    QTest::newRow("empty timestamp field") << field(0x5455, QByteArray()) << false << none << none << false << -1;
    QTest::newRow("modification time cut short")
        << field(0x5455, "\x01\x00\x00") << false << none << none << false << -1;
    // The ids follow the two times: dc 05 is 0x05dc, user 1500, and 64 00 is group 100. The length
    // is given because the bytes contain a zero.
    QTest::newRow("old Unix field with ids")
        << field(0x5855, a + m + QByteArray("\xdc\x05\x64\x00", 4)) << true << 1000u << 2000u << false << 1500;
    QTest::newRow("old Unix field too short") << field(0x5855, a) << false << none << none << false << -1;
    // The old field is ignored whole once a timestamp was seen: its access time 5 is not taken
    // either, and 7 remains.
    QTest::newRow("timestamp wins over a later old Unix field")
        << field(0x5455, "\x01" + m) + field(0x5855, le32(5) + le32(6)) << true << 1000u << none << true << -1;
    // The other way round, the old field sets access 5 and modification 6. The timestamp then
    // replaces the 6 with 1000 and, holding no access time, leaves the 5.
    QTest::newRow("old Unix field, then a timestamp overrides it")
        << field(0x5855, le32(5) + le32(6)) + field(0x5455, "\x01" + m) << true << 1000u << 5u << true << -1;
    QTest::newRow("unknown fields are stepped over")
        << field(0x7875, "\x01\x04\xdc\x05\x00\x00") + field(0x5455, "\x01" + m) << true << 1000u << none << true << -1;
    // The nine bytes are cut to seven: the size says 5 but 3 bytes of data remain. Unlike a field
    // that is too short in itself, this is no error, and the times stay as they were.
    QTest::newRow("a field running past the examined part is ignored")
        << field(0x5455, "\x01" + m).left(7) << true << none << none << false << -1;
}

void TestVyZipLayout::extraField()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, ok);
    QFETCH(uint, mtime);
    QFETCH(uint, atime);
    QFETCH(bool, timestampSeen);
    QFETCH(int, uid);
    ParseFileInfo info;
    info.mtime = 7;
    info.atime = 7;
    QCOMPARE(parseExtraField(extra, info), ok);
    // After a failed parse the contents of the record are not looked at; a row's other columns
    // count for nothing then.
    if (!ok)
        return;
    QCOMPARE(info.mtime, mtime);
    QCOMPARE(info.atime, atime);
    QCOMPARE(info.exttimestamp_seen, timestampSeen);
    // Works because 7 is the preset and no row expects 7 as a time read from a field.
    QCOMPARE(info.mtimeFromExtra, mtime != 7);
    QCOMPARE(info.uid, uid);
}

void TestVyZipLayout::dosTimes_data()
{
    QTest::addColumn<QDateTime>("local");
    QTest::newRow("1980") << QDateTime(QDate(1980, 1, 1), QTime(0, 0, 0), Qt::LocalTime);
    QTest::newRow("2023") << QDateTime(QDate(2023, 11, 14), QTime(22, 13, 20), Qt::LocalTime);
    // The last year whose times fit the reader's 32-bit seconds.
    QTest::newRow("2105") << QDateTime(QDate(2105, 12, 31), QTime(23, 59, 58), Qt::LocalTime);
}

// Even seconds survive the round trip; odd ones lose their last second.
void TestVyZipLayout::dosTimes()
{
    QFETCH(QDateTime, local);
    // DOS time counts seconds in steps of two: 22:13:20 and 22:13:21 are both stored as 10 and
    // come back as 20, so the expected value is the even time in both passes.
    for (const int extra : { 0, 1 }) {
        const QDateTime t = local.addSecs(extra);
        quint16 time = 0;
        quint16 date = 0;
        unixToDos(t, &time, &date);
        QCOMPARE(qint64(dosToUnix(time, date)), local.toSecsSinceEpoch());
    }
}

void TestVyZipLayout::dosTimesClamped()
{
    // Start values that differ from the expected time, so a result left unwritten would show.
    quint16 time = 1;
    quint16 date = 1;
    unixToDos(QDateTime(QDate(1975, 6, 1), QTime(12, 0), Qt::LocalTime), &time, &date);
    QCOMPARE(time, quint16(0));
    // A DOS date has the years since 1980 from bit 9, the month from bit 5 and the day below. Year
    // 0, month 1, day 1 is 1980-01-01, the earliest date it can hold, and 1975 is moved up to it.
    QCOMPARE(date, quint16((1 << 5) | 1));
    unixToDos(QDateTime(QDate(2150, 6, 1), QTime(12, 0), Qt::LocalTime), &time, &date);
    QCOMPARE(date, quint16((127 << 9) | (12 << 5) | 31)); // 2107-12-31
    QCOMPARE(time, quint16((23 << 11) | (59 << 5) | 29)); // 23:59:58
    // Past what 32-bit seconds hold: no time rather than a wrapped one.
    QCOMPARE(dosToUnix(time, date), uint(-1));
    // Dates that do not exist are no time at all, not a guess.
    QCOMPARE(dosToUnix(0, 0), uint(-1)); // month 0, day 0
    // Five bits hold hours up to 31 and four hold months up to 15, so such values can stand in a
    // file and have to be caught when read.
    QCOMPARE(dosToUnix(quint16(25 << 11), quint16((1 << 5) | 1)), uint(-1)); // hour 25
    QCOMPARE(dosToUnix(0, quint16((13 << 5) | 1)), uint(-1)); // month 13
    // No time given: the current one.
    unixToDos(QDateTime(), &time, &date);
    // The margin covers the lost odd second and the time that passes between the two calls.
    QVERIFY(qAbs(qint64(dosToUnix(time, date)) - QDateTime::currentSecsSinceEpoch()) < 10);
    QVERIFY(qAbs(qint64(timestampSeconds(QDateTime())) - QDateTime::currentSecsSinceEpoch()) < 10);
    // A time before 1970 becomes 0; as an unsigned 32-bit number, -5 would wrap to 4294967291, far
    // in the future.
    QCOMPARE(timestampSeconds(QDateTime::fromSecsSinceEpoch(-5)), 0u);
}

void TestVyZipLayout::names()
{
    QByteArray raw;
    // Starts with a bit set to show that encodeName() assigns the flags and does not add to them.
    // A caller with other flags to set has to do so afterwards.
    quint16 flags = 1;
    encodeName(QStringLiteral("plain/ascii.txt"), &raw, &flags);
    QCOMPARE(raw, QByteArray("plain/ascii.txt"));
    QCOMPARE(flags, quint16(0));
    const QString name = QStringLiteral("résumé-日本語.txt");
    encodeName(name, &raw, &flags);
    QCOMPARE(raw, name.toUtf8());
    QCOMPARE(flags, FlagUtf8Names);
    QCOMPARE(decodeName(raw, flags), name);
    // The name ends at the first zero byte. The length 8 is needed to get the bytes after it into
    // the array at all.
    QCOMPARE(decodeName(QByteArray("cut\0here", 8), 0), QStringLiteral("cut"));
}

void TestVyZipLayout::unicodePath_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QString>("expected");
    // "Grüße.txt" in the old DOS code page, where 0x81 is ü and 0xe1 is ß. The literal is split
    // because the e of "e.txt" would otherwise be read as one more hex digit of \xe1.
    const QByteArray raw("Gr\x81\xe1"
                         "e.txt");
    const QByteArray utf8 = QStringLiteral("Grüße.txt").toUtf8();
    // Taken over the header's raw name, not over the UTF-8 one: it ties the field to the name it
    // was written for.
    const QByteArray crc = le32(vyCrc32(0, raw.constData(), raw.size()));
    QTest::newRow("matching") << field(0x7075, "\x01" + crc + utf8) << QStringLiteral("Grüße.txt");
    QTest::newRow("after another field") << field(0x5455, QByteArray(5, '\0')) + field(0x7075, "\x01" + crc + utf8)
                                         << QStringLiteral("Grüße.txt");
    // A CRC that does not match means the header's name was changed without the field, so its
    // UTF-8 name no longer counts.
    QTest::newRow("stale CRC") << field(0x7075, "\x01" + le32(1) + utf8) << QString();
    QTest::newRow("unknown version") << field(0x7075, "\x02" + crc + utf8) << QString();
    QTest::newRow("too short") << field(0x7075, "\x01" + crc.left(3)) << QString();
    // Twelve bytes leave 4 of tag and size, 5 of version and CRC, and 3 of the name, ending in the
    // middle of the ü. The field must be dropped, not give a shortened name.
    QTest::newRow("cut off") << field(0x7075, "\x01" + crc + utf8).left(12) << QString();
    QTest::newRow("none") << field(0x5455, QByteArray(5, '\0')) << QString();
}

// The UTF-8 name of Info-ZIP's Unicode Path field, when it belongs to the
// header's name: the CRC-32 of those bytes.
void TestVyZipLayout::unicodePath()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, expected);
    QCOMPARE(unicodePathName(extra,
                 QByteArray("Gr\x81\xe1"
                            "e.txt")),
        expected);
}

QTEST_GUILESS_MAIN(TestVyZipLayout)
#include "tst_vyziplayout.moc"
