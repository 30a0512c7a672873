#ifndef VY7ZIPUPDATE_P_H
#define VY7ZIPUPDATE_P_H

// Closing a 7z archive that was written: which folders are kept as they are
// (every member still there), which are left out (none is) and which are
// compressed again (some are: removing a member of a solid folder is the one
// thing that re-encodes); then the folders are placed one after the other
// and the archive is written over its device or beside its file.

#include "vy7zip_p.h"
#include "vy7zipsession_p.h"
#include "vy7zipwriter_p.h"

#include <memory>

class QIODevice;

/// A folder of the archive being written and where its packed bytes lie now.
struct Vy7zPlacedFolder
{
    Vy7zWriteFolder record;
    /// The items of its substreams, in order.
    QVector<Vy7zWriteItem> items;
    QIODevice *source = nullptr;
    qint64 sourcePos = 0;
    quint64 packedSize = 0;
};

/// What the archive written at close holds, once planned.
struct Vy7zPlan
{
    /// Directories and empty files, in the tree's order.
    QVector<Vy7zWriteItem> loneItems;
    QVector<Vy7zPlacedFolder> folders;
    /// Bytes compressed again before anything is written (for progress).
    qint64 reencoded = 0;
    /// Folders of the old archive all kept where they lie.
    bool oldFoldersInPlace = true;
};

/// Writes @p plan with its headers; the device part of closing
/// (vy7zipoutput.cpp). False with the error set on the archive.
bool vy7zWritePlan(Vy7ZipPrivate *d, const Vy7zPlan &plan);

#endif
