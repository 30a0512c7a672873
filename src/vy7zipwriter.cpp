// Writing 7z archives. Not yet built: every writing operation refuses, and
// closing an archive opened for reading writes nothing.

#include "vy7zip.h"
#include "vy7zip_p.h"

#include <QCoreApplication>

namespace {

// Turns the writing operations of the 7z class into one shared refusal: each passes its own name
// to this helper, which hands it with a translated message to vypackRefuseWriting and returns that
// result to the caller.
bool refuse(Vy7Zip *zip, const char *operation)
{
    return vypackRefuseWriting(
        zip, QCoreApplication::translate("Vy7Zip", "Writing 7-Zip files is not supported yet"), operation, "Vy7Zip");
}

} // namespace

bool Vy7Zip::closeArchive()
{
    if (!isOpen())
        return false;
    // An exact comparison, so closing succeeds for plain read-only mode alone; read-write and
    // write-only end in the refusal below, and an archive that is not open returns false without
    // it.
    if (mode() == QIODevice::ReadOnly)
        return true;
    return refuse(this, "closeArchive");
}

bool Vy7Zip::writeData(const char *, qint64)
{
    return refuse(this, "writeData");
}

bool Vy7Zip::doWriteDir(
    const QString &, const QString &, const QString &, mode_t, const QDateTime &, const QDateTime &, const QDateTime &)
{
    return refuse(this, "doWriteDir");
}

bool Vy7Zip::doWriteSymLink(const QString &, const QString &, const QString &, const QString &, mode_t,
    const QDateTime &, const QDateTime &, const QDateTime &)
{
    return refuse(this, "doWriteSymLink");
}

bool Vy7Zip::doPrepareWriting(const QString &, const QString &, const QString &, qint64, mode_t, const QDateTime &,
    const QDateTime &, const QDateTime &)
{
    return refuse(this, "doPrepareWriting");
}

bool Vy7Zip::doFinishWriting(qint64)
{
    return refuse(this, "doFinishWriting");
}
