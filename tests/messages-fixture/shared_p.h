// Fixture for translations/messages.py: a helper in a header, used elsewhere.
#include <QCoreApplication>

inline QString fixtureTr(const char *text)
{
    return QCoreApplication::translate("FixtureShared", text);
}
