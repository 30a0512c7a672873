#ifndef VYPACKPROBE_P_H
#define VYPACKPROBE_P_H

// Which format a file is in, from its first bytes (reading) or its name
// (writing). Every format's signature is known here and nowhere else in
// open/; the readers themselves still decide whether they accept the data.

#include "streams/vycompressiondevice.h"

#include <QByteArray>
#include <QString>

class QIODevice;

enum class VypackFormat { Unknown, Tar, Zip, SevenZip, Ar, Rcc };

struct VypackProbe
{
    VypackFormat format = VypackFormat::Unknown;
    /// For a tar: the codec it is compressed with.
    VyCompressionDevice::CompressionType compression = VyCompressionDevice::None;
    /// For a compressed stream that decodes to something other than a tar.
    bool compressedOther = false;
    /// For a name: the lzma container rather than xz's.
    bool lzmaContainer = false;
};

/// How many leading bytes vypackProbeHead() looks at: enough for a tar
/// header behind most compressions' first block.
constexpr int ProbeHeadSize = 64 * 1024;

/// The format of an archive that starts with @p head (ProbeHeadSize bytes,
/// fewer when the data is shorter).
VypackProbe vypackProbeHead(const QByteArray &head);

/// Formats found away from the start of a random-access @p dev: a zip end
/// record near the end (a zip behind a stub), a 7z signature behind a stub
/// (a self-extractor). The position of @p dev is kept.
VypackFormat vypackProbeBody(QIODevice *dev);

/// The format a new archive of that name is written in; Unknown when the
/// suffix names none.
VypackProbe vypackProbeName(const QString &fileName);

/// The MIME type VyTar takes for a tar of @p probe.
QString vypackTarMime(const VypackProbe &probe);

#endif
