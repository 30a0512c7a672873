// Opening whatever the user has: the format chosen by content for reading,
// by name for writing, then the format's own class opened on it.
#include "vypackprobe_p.h"

#include "ar/vyar.h"
#include "core/vypack.h"
#include "core/vypack_p.h"
#include "rcc/vyrcc.h"
#include "sevenzip/vy7zip.h"
#include "streams/vycompressiondevice.h"
#include "streams/vymimecompression_p.h"
#include "tar/vytar.h"
#include "zip/vyzip.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

namespace {

// Free functions have no tr() of their own, so the messages here are looked up under the context
// "Vypack".
inline QString tr(const char *text)
{
    return QCoreApplication::translate("Vypack", text);
}

// The outcome of forFile() and forDevice(), told through their optional
// out-parameters.
struct Outcome
{
    // Either pointer may be null; each is tested before it is written, so a caller can ask for
    // one, both or neither.
    VypackError *error;
    QString *errorString;

    // Gives a null pointer, so a caller can report and leave in one return statement. probeName()
    // drops the result and wants only the report.
    std::unique_ptr<Vypack> fail(VypackError code, const QString &message) const
    {
        if (error)
            *error = code;
        if (errorString)
            *errorString = message;
        return nullptr;
    }
    // @p archive must not be null. The setup runs before open(), so what it sets is in place while
    // the archive is being opened.
    std::unique_ptr<Vypack> opened(std::unique_ptr<Vypack> archive, QIODevice::OpenMode mode, const VypackSetup &setup)
    {
        if (setup)
            setup(*archive);
        // Code and message are read off the archive here because it is destroyed when this
        // function returns.
        if (!archive->open(mode))
            return fail(archive->error(), archive->errorString());
        // Success overwrites the caller's variables too, so a value left from an earlier call is
        // not taken for a failure.
        if (error)
            *error = VypackError::NoError;
        if (errorString)
            errorString->clear();
        return archive;
    }
};

// Only a tar needs more than its name: the MIME type carries the codec that was probed. When
// reading, that comes from the content, so a gzipped tar named x.tar still gets
// application/x-gzip.
std::unique_ptr<Vypack> makeNamed(const VypackProbe &probe, const QString &fileName)
{
    switch (probe.format) {
    case VypackFormat::Tar:
        return std::make_unique<VyTar>(fileName, vypackTarMime(probe));
    case VypackFormat::Zip:
        return std::make_unique<VyZip>(fileName);
    case VypackFormat::SevenZip:
        return std::make_unique<Vy7Zip>(fileName);
    case VypackFormat::Ar:
        return std::make_unique<VyAr>(fileName);
    case VypackFormat::Rcc:
        return std::make_unique<VyRcc>(fileName);
    case VypackFormat::Unknown:
        break;
    }
    return nullptr;
}

// The decompressor in front of a caller's device: closed with the archive,
// it closes that device as the archive closes any caller's device.
class VypackFrontDevice : public VyCompressionDevice
{
public:
    VypackFrontDevice(QIODevice *dev, CompressionType type)
        : VyCompressionDevice(dev, false, type)
        , m_dev(dev)
    {
    }
    // The base destructor could no longer reach the override below, which would leave the caller's
    // device open. After an explicit close() this second call does nothing more to that device.
    ~VypackFrontDevice() override { VypackFrontDevice::close(); }
    void close() override
    {
        // Taken before the base class closes, since isOpen() is false afterwards. It keeps a
        // repeated close() from closing a device the caller has opened again.
        const bool wasOpen = isOpen();
        VyCompressionDevice::close();
        // A QSaveFile is finished by commit() and must not be closed, so that step stays with the
        // caller.
        if (wasOpen && !qobject_cast<QSaveFile *>(m_dev))
            m_dev->close();
    }

private:
    QIODevice *m_dev;
};

// A tar compressed with a codec reads through a device the archive keeps.
std::unique_ptr<Vypack> makeOnDevice(const VypackProbe &probe, QIODevice *dev)
{
    switch (probe.format) {
    case VypackFormat::Tar: {
        // Without a codec there is nothing to put in between, and the tar works on the caller's
        // device directly.
        if (probe.compression == VyCompressionDevice::None)
            return std::make_unique<VyTar>(dev);
        auto front = std::make_unique<VypackFrontDevice>(dev, probe.compression);
        auto tar = std::make_unique<VyTar>(front.get());
        // The tar holds a plain pointer to the front device, so the device must live as long as
        // the archive does. Moving the unique_ptr changes the owner but not the address, and the
        // tar's pointer stays valid.
        VypackPrivate::get(tar.get())->ownedFront = std::move(front);
        return tar;
    }
    case VypackFormat::Zip:
        return std::make_unique<VyZip>(dev);
    case VypackFormat::SevenZip:
        return std::make_unique<Vy7Zip>(dev);
    case VypackFormat::Ar:
        return std::make_unique<VyAr>(dev);
    case VypackFormat::Rcc:
    case VypackFormat::Unknown:
        break;
    }
    return nullptr;
}

// ReadWrite is ReadOnly | WriteOnly (1 | 2 = 3), so it counts as reading; WriteOnly alone (2) does
// not.
bool reads(QIODevice::OpenMode mode)
{
    return (mode & QIODevice::ReadOnly) != 0;
}

// The format a new archive of @p name is written in, or the failure.
bool probeName(const QString &name, VypackProbe &probe, const Outcome &out)
{
    // Replaces the whole probe. On success @p out is left alone, since the archive has yet to be
    // opened.
    probe = vypackProbeName(name);
    if (probe.format != VypackFormat::Unknown)
        return true;
    out.fail(VypackError::NotAnArchive,
        tr("The name %1 does not tell the archive format to write (such as .tar.gz, .zip or .7z)").arg(name));
    return false;
}

// What the content of @p dev (open for reading) is an archive of.
VypackProbe probeContent(QIODevice *dev)
{
    VypackProbe probe = vypackProbeHead(vyPeek(dev, ProbeHeadSize));
    // A compressed stream known to hold something else is final: a gzipped text file is not
    // searched for a zip tail or a 7z signature, and compressedOther stays set for the message.
    if (probe.format == VypackFormat::Unknown && !probe.compressedOther)
        probe.format = vypackProbeBody(dev);
    return probe;
}

// @p name is empty for a device without one.
std::unique_ptr<Vypack> notAnArchive(const VypackProbe &probe, const QString &name, const Outcome &out)
{
    QString message;
    if (name.isEmpty())
        message = probe.compressedOther ? tr("The device holds compressed data that is not a tar archive")
                                        : tr("The device holds no archive of a format this library reads");
    else
        message = probe.compressedOther ? tr("%1 holds compressed data that is not a tar archive").arg(name)
                                        : tr("%1 is not an archive of a format this library reads").arg(name);
    return out.fail(VypackError::NotAnArchive, message);
}

} // namespace

// Probes through a QFile of its own, which is closed again before the archive opens the file by
// name.
std::unique_ptr<Vypack> Vypack::forFile(const QString &fileName, QIODevice::OpenMode mode, VypackError *error,
    QString *errorString, const VypackSetup &setup)
{
    Outcome out { error, errorString };
    // Compared as whole values, so added flags are refused as well: ReadOnly | Text is not
    // ReadOnly.
    if (mode != QIODevice::ReadOnly && mode != QIODevice::WriteOnly && mode != QIODevice::ReadWrite)
        return out.fail(VypackError::InvalidArgument, tr("Unsupported mode %1").arg(uint(mode)));
    // size() is 0 for a missing file as well as for an empty one, so the single test for a
    // read-write open below covers both.
    const QFileInfo info(fileName);
    if (info.isDir())
        return out.fail(VypackError::IsDirectory, tr("%1 is a directory").arg(fileName));

    VypackProbe probe;
    // An existing archive is updated in its own format; a missing or empty
    // file becomes what its name says, new, as a write-only open makes it
    // (formats differ in what a read-write open of nothing does).
    if (mode == QIODevice::ReadWrite && info.size() == 0)
        mode = QIODevice::WriteOnly;
    // A read-write open that gets here has content to probe; the others have just become
    // write-only.
    if (reads(mode)) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadOnly)) {
            const VypackError why = vypackOpenFailure(fileName, QIODevice::ReadOnly);
            if (why == VypackError::NotFound)
                return out.fail(why, tr("%1 does not exist").arg(fileName));
            return out.fail(why, tr("%1 cannot be read: %2").arg(fileName, file.errorString()));
        }
        // An empty file has no content to judge, so its name decides: an empty x.tar goes on to
        // the tar reader, an empty notes.txt is reported as no archive.
        probe = info.size() > 0 ? probeContent(&file) : vypackProbeName(fileName);
        if (probe.format == VypackFormat::Unknown)
            return notAnArchive(probe, fileName, out);
    } else if (!probeName(fileName, probe, out)) {
        return nullptr;
    }
    // Both branches above have ruled out Unknown, the one format for which makeNamed() gives null.
    return out.opened(makeNamed(probe, fileName), mode, setup);
}

// The device that is probed is also the one the archive works on. Unlike forFile(), an empty
// device opened read-write keeps that mode.
std::unique_ptr<Vypack> Vypack::forDevice(
    QIODevice *device, QIODevice::OpenMode mode, VypackError *error, QString *errorString, const VypackSetup &setup)
{
    Outcome out { error, errorString };
    if (!device)
        return out.fail(VypackError::InvalidArgument, tr("No filename or device was specified"));
    if (mode != QIODevice::ReadOnly && mode != QIODevice::WriteOnly && mode != QIODevice::ReadWrite)
        return out.fail(VypackError::InvalidArgument, tr("Unsupported mode %1").arg(uint(mode)));
    // A device that is already open is used in the mode it has; whether it can be read is tested
    // before probing.
    if (!device->isOpen() && !device->open(mode))
        return out.fail(reads(mode) ? VypackError::ReadFailed : VypackError::WriteFailed,
            tr("Could not open device in mode %1").arg(uint(mode)));

    // A QFile or QSaveFile can tell its name, which then picks the format for writing; a QBuffer
    // has none.
    const auto *file = qobject_cast<const QFileDevice *>(device);
    const QString name = file ? file->fileName() : QString();
    VypackProbe probe;
    // size() tells nothing about the length of a pipe's data, so sequential devices enter here
    // whatever it says and get the refusal meant for them. An empty random-access device is judged
    // by its name instead.
    if (reads(mode) && (device->isSequential() || device->size() > 0)) {
        if (!device->isReadable())
            return out.fail(VypackError::InvalidArgument, tr("The device is not open for reading"));
        // Readers look back at what they have read, which a pipe cannot give.
        if (device->isSequential())
            return out.fail(VypackError::UnsupportedMethod,
                tr("An archive cannot be read from a sequential device such as a pipe or a socket"));
        probe = probeContent(device);
        if (probe.format == VypackFormat::Unknown)
            return notAnArchive(probe, name, out);
    } else if (name.isEmpty()) {
        return out.fail(VypackError::InvalidArgument,
            tr("The archive format to write on a device without a file name cannot be told; make the format's own "
               "class"));
    } else if (!probeName(name, probe, out)) {
        return nullptr;
    }
    // Content and name can both lead to Rcc. It must stop here, because makeOnDevice() gives null
    // for it and opened() would use that pointer.
    if (probe.format == VypackFormat::Rcc)
        return out.fail(VypackError::UnsupportedMethod, tr("A Qt resource collection can only be read from a file"));
    // The mode is what counts, not the content: an empty device named x.tar.gz is refused
    // read-write too, while a plain tar passes.
    if (probe.format == VypackFormat::Tar && probe.compression != VyCompressionDevice::None
        && mode == QIODevice::ReadWrite)
        return out.fail(VypackError::UnsupportedMethod,
            tr("A compressed tar archive on a device can be read or written, not updated"));
    return out.opened(makeOnDevice(probe, device), mode, setup);
}
