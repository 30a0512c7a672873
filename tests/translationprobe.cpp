// Prints the library's messages for a few failed opens, as an application
// linked against libvypack sees them: the library installs its catalog by
// itself when the application object is made.
//
//   translationprobe DIR [thread]
//
// DIR holds corrupt.tar.gz and text.rcc; "thread" makes the application
// object in a secondary thread. The last line tells how many translators the
// library installed and whether all live in the application's thread.

#include "vyar.h"
#include "vyrcc.h"
#include "vytar.h"

#include <QCoreApplication>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <thread>

static void print(const char *what, const QString &message)
{
    printf("%s\t%s\n", what, message.toUtf8().constData());
}

static int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = QString::fromLocal8Bit(argv[1]);

    VyTar missing(dir + QStringLiteral("/missing.tar.gz"));
    missing.open(QIODevice::ReadOnly);
    print("missing", missing.errorString());

    VyTar corrupt(dir + QStringLiteral("/corrupt.tar.gz"));
    corrupt.open(QIODevice::ReadOnly);
    print("corrupt", corrupt.errorString());

    VyAr notAr(dir + QStringLiteral("/text.rcc"));
    notAr.open(QIODevice::ReadOnly);
    print("ar", notAr.errorString());

    VyRcc notRcc(dir + QStringLiteral("/text.rcc"));
    notRcc.open(QIODevice::ReadOnly);
    print("rcc", notRcc.errorString());

    const QList<QTranslator *> translators = app.findChildren<QTranslator *>();
    bool inAppThread = true;
    for (const QTranslator *t : translators)
        inAppThread = inAppThread && t->thread() == app.thread();
    printf("translators\t%d\t%s\n", int(translators.size()), inAppThread ? "app-thread" : "other-thread");
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2 && qstrcmp(argv[2], "thread") == 0) {
        int rc = 1;
        std::thread t([&] { rc = run(argc, argv); });
        t.join();
        return rc;
    }
    return run(argc, argv);
}
