#ifndef TRANSLATIONCASES_H
#define TRANSLATIONCASES_H

// Failed opens whose messages the translation test compares: run by
// translationprobe (an application on the shared library) and by the test
// itself with a catalog installed by hand.

#include "vyar.h"
#include "vyrcc.h"
#include "vytar.h"
#include "vyzip.h"

#include <QMap>
#include <QRegularExpression>
#include <QString>

namespace TranslationCases {

/// Opens the files that makeFiles() left in @p dir; the error of each, by name.
inline QMap<QString, QString> failedOpens(const QString &dir)
{
    QMap<QString, QString> out;
    auto attempt = [&](const char *key, Vypack &&archive) {
        archive.open(QIODevice::ReadOnly);
        // The collection's root is new at each open.
        out.insert(QString::fromLatin1(key),
            archive.errorString().replace(
                QRegularExpression(QStringLiteral("/\\{[-0-9a-f]+\\}")), QStringLiteral("/{}")));
    };
    attempt("missing", VyTar(dir + QStringLiteral("/missing.tar.gz")));
    attempt("corrupt-tar", VyTar(dir + QStringLiteral("/corrupt.tar.gz")));
    attempt("broken-zip", VyZip(dir + QStringLiteral("/broken.zip")));
    attempt("not-ar", VyAr(dir + QStringLiteral("/text.rcc")));
    attempt("not-rcc", VyRcc(dir + QStringLiteral("/text.rcc")));
    return out;
}

} // namespace TranslationCases

#endif
