/*
 * Tests a read-only window that shows one stretch of another QIODevice as a device of its own.
 * initTestCase() fills a buffer of 24333 bytes, and most tests cut windows from it and compare
 * what they read with the same slice of the source data. The buffer and its position are shared by
 * these tests, so a window has to find its own place before it reads, wherever the position was
 * left. Tests that need a small, writable or sequential device make their own.
 */
#include "vytestutil.h"

#include "core/vylimitediodevice.h"

#include <QBuffer>
#include <QRegularExpression>
#include <QTest>

class TestVyLimitedIODevice : public QObject
{
    Q_OBJECT

private:
    QByteArray m_data;
    QBuffer m_buffer;

private Q_SLOTS:
    void initTestCase()
    {
        // Three chunks of distinct content and awkward sizes.
        for (int i = 0; i < 4000; ++i)
            m_data.append(char('a' + i % 26));
        // 7 and 251 have no common factor, so the pattern repeats only after 251 bytes. A read
        // that starts a few bytes off can't match by chance.
        for (int i = 0; i < 20000; ++i)
            m_data.append(char(i * 7 % 251));
        m_data.append(QByteArray(333, 'z'));
        m_buffer.setData(m_data);
        QVERIFY(m_buffer.open(QIODevice::ReadOnly));
    }

    void chunks_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::newRow("first") << 0 << 4000;
        QTest::newRow("middle") << 4000 << 20000;
        QTest::newRow("last") << 24000 << 333;
        // The start lies inside the data, so here it is the length alone that makes the window
        // empty.
        QTest::newRow("empty") << 100 << 0;
    }

    void chunks()
    {
        QFETCH(int, start);
        QFETCH(int, length);
        const QByteArray expected = m_data.mid(start, length);

        VyLimitedIODevice win(&m_buffer, start, length);
        QVERIFY(win.isOpen());
        QCOMPARE(win.openMode(), QIODevice::ReadOnly);
        QCOMPARE(win.pos(), qint64(0));
        QCOMPARE(win.size(), qint64(length));
        QCOMPARE(win.readAll(), expected);
        QVERIFY(win.atEnd());
        QCOMPARE(win.read(10), QByteArray());

        // Byte-wise reads go through QIODevice's buffer; the window must
        // still never step beyond its end or lose bytes.
        QVERIFY(win.seek(0));
        QByteArray bytes;
        char c;
        while (win.getChar(&c))
            bytes.append(c);
        QCOMPARE(bytes, expected);

        // Odd chunk sizes mixed with peeking.
        QVERIFY(win.seek(0));
        QByteArray mixed;
        // 4000 is 108 times 37 plus 4, so the last round sees only four bytes. Both peek(5) and
        // read(37) have to stop there.
        while (!win.atEnd()) {
            const QByteArray peeked = win.peek(5);
            const QByteArray got = win.read(37);
            QVERIFY(got.startsWith(peeked));
            mixed += got;
        }
        QCOMPARE(mixed, expected);
    }

    void seekInside()
    {
        VyLimitedIODevice win(&m_buffer, 4000, 20000);
        // Window position 19984 is byte 23984 of the buffer, 16 before the window's end, although
        // the buffer itself goes on.
        QVERIFY(win.seek(win.size() - 16));
        QCOMPARE(win.bytesAvailable(), qint64(16));
        QCOMPARE(win.readAll(), m_data.mid(24000 - 16, 16));
        QVERIFY(win.seek(0));
        QCOMPARE(win.readAll(), m_data.mid(4000, 20000));
        QVERIFY(win.seek(123));
        QCOMPARE(win.read(4), m_data.mid(4123, 4));
        // Positions count from the window's start: 123 + 4 = 127, while the buffer stands at 4127.
        QCOMPARE(win.pos(), qint64(127));
    }

    void seekBeyondEnd()
    {
        VyLimitedIODevice win(&m_buffer, 0, 4000);
        // A seek past the end succeeds but stops at the end, 4000. A negative one is refused and
        // leaves the position alone.
        QVERIFY(win.seek(5000));
        QCOMPARE(win.pos(), qint64(4000));
        QCOMPARE(win.bytesAvailable(), qint64(0));
        QCOMPARE(win.read(10), QByteArray());
        QVERIFY(!win.seek(-1));
        QCOMPARE(win.pos(), qint64(4000));
    }

    void windowPastDeviceEnd()
    {
        // A damaged header claims a huge member: only what exists is shown,
        // so readAll() neither reserves the claim nor reads past the end.
        VyLimitedIODevice win(&m_buffer, 24000, qint64(1) << 40);
        // The buffer has 24333 bytes, so 333 are left from 24000, whatever length was claimed.
        QCOMPARE(win.size(), qint64(333));
        QCOMPARE(win.readAll(), m_data.mid(24000));
        QVERIFY(win.atEnd());
        VyLimitedIODevice beyond(&m_buffer, 30000, 100);
        QCOMPARE(beyond.size(), qint64(0));
        QCOMPARE(beyond.readAll(), QByteArray());
    }

    void failedUnderlyingSeekKeepsPosition()
    {
        QBuffer small;
        small.setData(QByteArray(20, 'x'));
        QVERIFY(small.open(QIODevice::ReadOnly));
        // Must come before the constructor, which already seeks to 100 in a buffer of 20 bytes and
        // makes Qt warn. One call covers one message, so the seek below needs its own.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QBuffer::seek: Invalid pos"));
        VyLimitedIODevice win(&small, 100, 50);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QBuffer::seek: Invalid pos"));
        QVERIFY(!win.seek(10));
        QCOMPARE(win.pos(), qint64(0));
    }

    void sharedUnderlyingDevice()
    {
        // Two windows on one device: each seek re-anchors the shared position.
        VyLimitedIODevice a(&m_buffer, 0, 4000);
        VyLimitedIODevice b(&m_buffer, 24000, 333);
        QVERIFY(a.seek(10));
        QCOMPARE(a.read(3), m_data.mid(10, 3));
        QVERIFY(b.seek(0));
        QCOMPARE(b.read(3), QByteArray("zzz"));
        QVERIFY(a.seek(13));
        QCOMPARE(a.read(3), m_data.mid(13, 3));
    }

    void interleavedWindowsKeepTheirPlace()
    {
        // Nothing re-anchors the windows: each read must start where its own
        // window stands, however the other one moved the shared device.
        VyLimitedIODevice a(&m_buffer, 0, 4000);
        QCOMPARE(a.read(5), m_data.mid(0, 5));
        VyLimitedIODevice b(&m_buffer, 4000, 20000);
        QCOMPARE(a.read(5), m_data.mid(5, 5));
        QCOMPARE(b.read(7), m_data.mid(4000, 7));
        // Moves the shared position into neither window's next byte, so both have to restore their
        // own place.
        m_buffer.seek(24100); // anyone else
        QByteArray restA, restB;
        // The longer window needs 20 rounds for its 19993 remaining bytes. The limit of 100 ends
        // the loop if a window never reports its end.
        for (int i = 0; i < 100 && !(a.atEnd() && b.atEnd()); ++i) {
            restA += a.read(333);
            restB += b.read(1000);
        }
        // Ten bytes of the first window and seven of the second were read above, so the rest
        // starts at 10 and at 4007.
        QCOMPARE(restA, m_data.mid(10, 3990));
        QCOMPARE(restB, m_data.mid(4007, 19993));
    }

    void seekForwardInsideReadBuffer()
    {
        // QIODevice keeps buffered bytes across a short forward seek; reads
        // past them must continue at the right place of the underlying device.
        VyLimitedIODevice win(&m_buffer, 4000, 20000);
        QCOMPARE(win.read(10), m_data.mid(4000, 10));
        QVERIFY(win.seek(100));
        // 100 bytes of the window were read or passed over, which leaves 19900.
        QCOMPARE(win.readAll(), m_data.mid(4100, 19900));
    }

    void sequentialUnderlyingDevice()
    {
        VyTest::SequentialDevice seq(m_data);
        QVERIFY(seq.open(QIODevice::ReadOnly));
        VyLimitedIODevice first(&seq, 0, 4000);
        QVERIFY(first.isSequential());
        QCOMPARE(first.readAll(), m_data.left(4000));
        // A sequential device can't go back or jump, so this works only because the first window
        // was read to its end and the device now stands at 4000.
        VyLimitedIODevice second(&seq, 4000, 20000);
        QByteArray got;
        while (!second.atEnd()) {
            const QByteArray part = second.read(777);
            // An empty read ends the loop even if atEnd() stays false. The comparison below then
            // reports the missing bytes.
            if (part.isEmpty())
                break;
            got += part;
        }
        QCOMPARE(got, m_data.mid(4000, 20000));
    }

    void writeFails()
    {
        QByteArray backing("0123456789");
        QBuffer buf(&backing);
        QVERIFY(buf.open(QIODevice::ReadWrite));
        VyLimitedIODevice win(&buf, 2, 5);
        // Qt warns about a write to a device not open for writing. The window refuses although the
        // buffer beneath it is writable.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not open|ReadOnly"));
        QCOMPARE(win.write("abc", 3), qint64(-1));
        QCOMPARE(backing, QByteArray("0123456789"));
    }

    void openAndClose()
    {
        VyLimitedIODevice win(&m_buffer, 4000, 20000);
        QCOMPARE(win.read(100), m_data.mid(4000, 100));

        // Reopening rewinds to the window's start.
        QVERIFY(win.open(QIODevice::WriteOnly));
        // The mode asked for is ignored: the window stays read-only even when it is reopened for
        // writing.
        QCOMPARE(win.openMode(), QIODevice::ReadOnly);
        QCOMPARE(win.pos(), qint64(0));
        QCOMPARE(win.read(100), m_data.mid(4000, 100));

        // Closing has no effect on a window: it stays open at position 100, the shared buffer
        // stays open too, and the next read goes on from byte 4100.
        win.close();
        QVERIFY(win.isOpen());
        QCOMPARE(win.pos(), qint64(100));
        QVERIFY(m_buffer.isOpen());
        QCOMPARE(win.read(10), m_data.mid(4100, 10));

        QVERIFY(!win.isSequential());
        // Without Q_OBJECT in the class this would give the name of the base class.
        QCOMPARE(QString::fromLatin1(win.metaObject()->className()), QStringLiteral("VyLimitedIODevice"));
    }
};

QTEST_GUILESS_MAIN(TestVyLimitedIODevice)
#include "tst_vylimitediodevice.moc"
