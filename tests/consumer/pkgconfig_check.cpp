// Built with nothing but `pkg-config --cflags --libs vypack`.

#include <vycompressiondevice.h>
#include <vypack.h>

#include <QBuffer>
#include <QByteArray>

#include <cstdio>

int main()
{
    // The sample is 20 bytes repeated 1000 times, so 20000 bytes must come back.
    const QByteArray text = QByteArray("pkg-config consumer\n").repeated(1000);
    QBuffer packed;
    {
        VyCompressionDevice out(&packed, false, VyCompressionDevice::GZip);
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
            return 1;
        out.close();
    }
    // A closed QBuffer keeps its data. Closing it lets the second stream open it afresh and read
    // from the start.
    packed.close();
    VyCompressionDevice in(&packed, false, VyCompressionDevice::GZip);
    if (!in.open(QIODevice::ReadOnly) || in.readAll() != text)
        return 1;
    std::printf("ok   pkg-config build: %d -> %d bytes and back\n", int(text.size()), int(packed.size()));
    return 0;
}
