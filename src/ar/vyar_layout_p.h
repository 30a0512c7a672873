#ifndef VYAR_LAYOUT_P_H
#define VYAR_LAYOUT_P_H

// The ar archive on disk: the global signature, the 60-byte member header
// with its text fields by name, and the GNU name rules. Pure functions of
// bytes, so tests can feed them byte strings.

#include <QByteArray>
#include <QtGlobal>

namespace VyArLayout {

/// "!<arch>" and a line feed; the line feed is not examined.
constexpr char Signature[] = "!<arch>";
constexpr int SignatureLength = 7;
constexpr int HeaderSize = 60;

/// A text field of the member header, padded on the right with spaces.
struct Field
{
    int offset;
    int length;
};

constexpr Field Name { 0, 16 };
constexpr Field Mtime { 16, 12 };
constexpr Field Uid { 28, 6 };
constexpr Field Gid { 34, 6 };
constexpr Field Mode { 40, 8 };
constexpr Field Size { 48, 10 };
constexpr Field Terminator { 58, 2 }; ///< "`\n"

/// The largest member accepted; 32 below the 32-bit signed maximum so that
/// a size plus the header and fill byte still fits in that range.
constexpr qint64 MaxMemberSize = 2147483615;

/// What the name field of a member says it is.
enum class Kind {
    Member, ///< a member with a short name
    LongNameTable, ///< "//": the GNU long-name table
    SymbolTable, ///< "/ " or "/SYM64/": skipped
    LongNameRef, ///< "/<offset>": a member whose name is in the long-name table
};

/// A member header as read; the text fields trimmed and converted.
struct Header
{
    QByteArray rawName; ///< the name field, untrimmed
    Kind kind = Kind::Member;
    uint mtime = 0; ///< seconds for time_tToDateTime (all bits set: no time)
    uint mode = 0; ///< 0 when the field is not an octal number
    uint uid = uint(-1); ///< all bits set when the field is not a decimal number
    uint gid = uint(-1); ///< all bits set when the field is not a decimal number
    qint64 size = -1; ///< -1 when the field is not a size this reader accepts
    bool terminated = false; ///< the header ends with "`\n"
};

/// Parses the 60 bytes at @p header.
Header parseHeader(const char *header);
/// The trimmed text of @p field of @p header.
QByteArray fieldText(const char *header, Field field);
/// The seconds of a time field; outside the unsigned 32-bit range (-1
/// included) no time is known, text that is not a number gives 0.
uint parseTime(const QByteArray &text);
/// The offset of a long-name reference ("/123"), or -1 if it is not a number.
qint64 longNameOffset(const QByteArray &rawName);
/// The name at @p offset of a GNU long-name table: up to its '/' terminator,
/// or a line feed or zero byte, which other writers use instead.
QByteArray longName(const QByteArray &table, int offset);
/// The member name as listed: trimmed, every '/' removed (GNU short names
/// end with one).
QByteArray memberName(const QByteArray &name);

} // namespace VyArLayout

#endif
