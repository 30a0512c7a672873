// Prints the library's messages for a few failed opens, as an application
// linked against libvypack sees them: the library installs its catalog by
// itself when the application object is made.
//
//   translationprobe DIR [thread]
//
// DIR holds the files of translationcases.h; "thread" makes the application
// object in a secondary thread. The last line tells how many translators the
// library installed and whether all live in the application's thread.

#include "translationcases.h"

#include <QCoreApplication>
#include <QThread>
#include <QTranslator>

#include <cstdio>
#include <thread>

static int run(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QMap<QString, QString> messages = TranslationCases::failedOpens(QString::fromLocal8Bit(argv[1]));
    for (auto it = messages.cbegin(); it != messages.cend(); ++it)
        printf("%s\t%s\n", it.key().toUtf8().constData(), it.value().toUtf8().constData());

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
