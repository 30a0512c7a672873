#ifndef VYBCJ2_P_H
#define VYBCJ2_P_H

// The x86 branch converter of 7z that splits code into four streams: the
// bytes without branch targets, the CALL targets, the JMP and Jcc targets,
// and a range-coded stream of one bit per candidate opcode saying whether its
// target was moved out. It takes four inputs, so it is no filter.

#include <QByteArray>

/// Joins the four streams into @p outSize bytes at @p out. False when a
/// stream runs out or is malformed before @p outSize bytes are produced;
/// bytes left over in any stream after that are ignored.
bool vyBcj2Decode(const QByteArray &mainStream, const QByteArray &callStream, const QByteArray &jumpStream,
    const QByteArray &rangeStream, qint64 outSize, QByteArray *out);

#endif
