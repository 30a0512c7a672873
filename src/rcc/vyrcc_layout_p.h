#ifndef VYRCC_LAYOUT_P_H
#define VYRCC_LAYOUT_P_H

// Layout of a compiled resource collection (".rcc"), as far as the structure
// check needs it. All numbers are big-endian.
//
// Header: magic, format version, then the offsets of the tree, data and
// names sections from the start of the file; version 3 adds the flags of the
// compression methods used. The tree is an array of fixed-size nodes, node 0
// the root; a directory names a run of consecutive nodes as its children.

#include <QtGlobal>

namespace VyRccLayout {

constexpr char Magic[4] = { 'q', 'r', 'e', 's' };
constexpr int MinVersion = 1;
constexpr int MaxVersion = 3;
// Deeper trees are refused: every lookup walks the path from the root, so a
// long chain of directories would cost its depth squared. rcc cannot make
// paths anywhere near this deep from a file system.
constexpr int MaxDepth = 1024;

// Header fields.
constexpr int HeaderMagic = 0;
constexpr int HeaderVersion = 4;
constexpr int HeaderTreeOffset = 8;
constexpr int HeaderDataOffset = 12;
constexpr int HeaderNamesOffset = 16;
constexpr int HeaderFlags = 20; ///< version 3 and later
constexpr int HeaderSize = 20;
constexpr int HeaderSizeV3 = 24;

// Tree node fields, from the start of the node.
constexpr int NodeNameOffset = 0; ///< u32, into the names section
constexpr int NodeFlags = 4; ///< u16, NodeFlag bits
constexpr int NodeChildCount = 6; ///< u32, directories
constexpr int NodeFirstChild = 10; ///< u32 node index, directories
constexpr int NodeTerritory = 6; ///< u16, files
constexpr int NodeLanguage = 8; ///< u16, files
constexpr int NodeDataOffset = 10; ///< u32, into the data section, files
constexpr int NodeModified = 14; ///< u64 ms since the epoch, version 2 and later
constexpr int NodeSize = 14;
constexpr int NodeSizeV2 = 22;

enum NodeFlag : quint16 {
    Compressed = 0x01, ///< zlib, behind a 4-byte uncompressed size
    Directory = 0x02,
    CompressedZstd = 0x04, ///< one zstd frame
};

// A name: u16 length in UTF-16 units, u32 hash, then the units.
constexpr int NameLength = 0;
constexpr int NameHash = 2;
constexpr int NameChars = 6;

// A file's data: u32 size, then that many bytes.
constexpr int DataSize = 0;
constexpr int DataBytes = 4;
// zlib data starts with the uncompressed size (u32), then the zlib stream.
constexpr int ZlibUncompressedSize = 0;
constexpr int ZlibStream = 4;

} // namespace VyRccLayout

class QString;

/// Whether @p size bytes at @p data are a collection that Qt's resource
/// system can map without reading outside them: the header, every offset and
/// count within the file, the tree a tree of single-component names, and
/// every compressed member inflating to the size it claims. Qt checks none of
/// this. @p why (may be null) receives the first fault found.
bool vyRccCheckCollection(const char *data, qint64 size, QString *why = nullptr);

#endif
