// Fixture for translations/messages.py: the forms the library's sources use.
#include "shared_p.h"

namespace {
// A file's own helper, delegating to the shared one.
inline QString tr(const char *text)
{
    return fixtureTr(text);
}
const char *const marked = QT_TRANSLATE_NOOP("FixtureMarked", "Marked for later");
} // namespace

void Sample::run(int n)
{
    setError(QCoreApplication::translate("FixtureDirect", "Direct %1").arg(n));
    setError(QCoreApplication::translate("FixtureDirect", "With a comment", "disambiguation"));
    setError(tr("Split over "
                "two literals: \"quoted\"\tand\\n"));
    setError(tr("Helper %1 of %2").arg(1).arg(2));
    // tr("in a comment") is no message
    setError(QStringLiteral("tr(\"in a string\") is no message either"));
    setError(QCoreApplication::translate(context, marked));
}
