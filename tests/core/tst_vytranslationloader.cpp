#include "translationcases.h"
#include "vycompressiondevice.h"
#include "vytestutil.h"

#include "core/vytranslationloader_p.h"

#include <QTemporaryDir>
#include <QThread>
#include <QTranslator>
#include <QtTest>

#include <thread>

namespace {

// Prepended to, never replaced: the MIME database that tells a tar.gz from
// its content is found through the same variable.
QByteArray systemDataDirs()
{
    static const QByteArray dirs
        = qEnvironmentVariableIsEmpty("XDG_DATA_DIRS") ? "/usr/local/share:/usr/share" : qgetenv("XDG_DATA_DIRS");
    return dirs;
}

int translatorCount()
{
    return QCoreApplication::instance()->findChildren<QTranslator *>().size();
}

void removeTranslators()
{
    // A translator removes itself from the application when deleted.
    qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator *>());
}

QString hello()
{
    return QCoreApplication::translate("VyTest", "hello");
}

} // namespace

class TestVyTranslationLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void candidateOrder_data();
    void candidateOrder();
    void languageChange();
    void secondaryThread();
    void application_data();
    void application();
    void addedSearchPath();

private:
    // A data folder holding a tiny catalog per locale folder name, each
    // translating "hello" into its own folder name.
    QString makeCatalogs(const QStringList &dirNames);
    void useDataDir(const QString &dir);

    QTemporaryDir m_tmp;
    int m_serial = 0;
};

void TestVyTranslationLoader::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    QVERIFY2(QFileInfo(QStringLiteral(VYPACK_LRELEASE)).isExecutable(), "lrelease not found");
    systemDataDirs(); // before any test changes the variable
}

void TestVyTranslationLoader::cleanup()
{
    // In this order: removing a translator sends a language-change event,
    // and with another locale the watcher would load again.
    removeTranslators();
    VyTranslationLoader::setSystemLocaleForTesting(QString());
}

QString TestVyTranslationLoader::makeCatalogs(const QStringList &dirNames)
{
    const QString root = m_tmp.filePath(QStringLiteral("data%1").arg(++m_serial));
    for (const QString &name : dirNames) {
        const QString dir = root + QStringLiteral("/locale/") + name + QStringLiteral("/LC_MESSAGES");
        const QString ts = dir + QStringLiteral("/fixture.ts");
        VyTest::writeFile(ts,
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n<TS version=\"2.1\">\n<context>\n"
            "<name>VyTest</name>\n<message><source>hello</source><translation>"
                + name.toUtf8() + "</translation></message>\n</context>\n</TS>\n");
        const VyTest::RunResult r = VyTest::run(QStringLiteral(VYPACK_LRELEASE),
            { QStringLiteral("-silent"), ts, QStringLiteral("-qm"), dir + QStringLiteral("/vypack5_qt.qm") });
        if (r.exitCode != 0)
            qWarning() << r.err;
    }
    return root;
}

void TestVyTranslationLoader::useDataDir(const QString &dir)
{
    // The user's own data folder comes first in the search; keep it empty.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_tmp.filePath(QStringLiteral("home"))));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(dir) + ':' + systemDataDirs());
}

void TestVyTranslationLoader::candidateOrder_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("catalogs");
    QTest::addColumn<QString>("expected");
    const QStringList pt { QStringLiteral("pt_BR"), QStringLiteral("pt-BR"), QStringLiteral("pt") };
    QTest::newRow("name first") << "pt_BR" << pt << "pt_BR";
    // Qt leaves a language's main country out of the BCP 47 name (pt_BR is
    // "pt"), so another locale shows that step.
    QTest::newRow("then the BCP 47 name") << "de_AT" << QStringList { "de-AT", "de" } << "de-AT";
    QTest::newRow("then the language") << "de_AT" << QStringList { "de" } << "de";
    QTest::newRow("pt_BR: the language") << "pt_BR" << QStringList(pt.mid(2)) << "pt";
    QTest::newRow("none: English") << "pt_BR" << QStringList { QStringLiteral("de") } << "hello";
    // "en" is always loaded first, so a more specific catalog wins over it.
    QTest::newRow("en_US over en") << "en_US" << QStringList { "en", "en_US" } << "en_US";
    QTest::newRow("en_US falls back to en") << "en_US" << QStringList { "en" } << "en";
}

void TestVyTranslationLoader::candidateOrder()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, catalogs);
    QFETCH(QString, expected);
    useDataDir(makeCatalogs(catalogs));
    VyTranslationLoader::setSystemLocaleForTesting(locale);
    QCOMPARE(hello(), QStringLiteral("hello"));
    VyTranslationLoader::load(VyTranslationLoader::DoNotCreateWatcher);
    QCOMPARE(hello(), expected);
    // "en" is found once even when tried twice.
    QVERIFY(translatorCount() <= 2);
}

void TestVyTranslationLoader::languageChange()
{
    useDataDir(makeCatalogs({ QStringLiteral("de"), QStringLiteral("fr") }));
    // The watcher was installed when the test's application object was made.
    auto changeTo = [](const char *locale) {
        VyTranslationLoader::setSystemLocaleForTesting(QString::fromLatin1(locale));
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &change);
    };
    changeTo("de_DE");
    QCOMPARE(hello(), QStringLiteral("de"));
    changeTo("fr_FR");
    QCOMPARE(hello(), QStringLiteral("fr"));

    // A change event with the locale already loaded reloads nothing: a
    // translator the application installed since stays in front.
    QTranslator own;
    QVERIFY(own.load(m_tmp.filePath(QStringLiteral("data%1/locale/de/LC_MESSAGES/vypack5_qt.qm")).arg(m_serial)));
    QCoreApplication::installTranslator(&own);
    QCOMPARE(hello(), QStringLiteral("de"));
    changeTo("fr_FR");
    QCOMPARE(hello(), QStringLiteral("de"));
    QCoreApplication::removeTranslator(&own);

    for (int i = 0; i < 1000; ++i)
        changeTo(i % 2 ? "fr_FR" : "de_DE");
    QCOMPARE(hello(), QStringLiteral("fr"));
    QCOMPARE(translatorCount(), 2);
    changeTo("de_DE");
    QCOMPARE(hello(), QStringLiteral("de"));
    QCOMPARE(translatorCount(), 2);
}

void TestVyTranslationLoader::secondaryThread()
{
    useDataDir(makeCatalogs({ QStringLiteral("de") }));
    VyTranslationLoader::setSystemLocaleForTesting(QStringLiteral("de_DE"));
    std::thread other([] { VyTranslationLoader::loadOnMainThread(); });
    other.join();
    // Posted to the application's thread; nothing happens before its event loop runs.
    QCOMPARE(translatorCount(), 0);
    QCOMPARE(hello(), QStringLiteral("hello"));
    QTRY_COMPARE(hello(), QStringLiteral("de"));
    const QList<QTranslator *> translators = QCoreApplication::instance()->findChildren<QTranslator *>();
    QCOMPARE(translators.size(), 1);
    QCOMPARE(translators.first()->thread(), QCoreApplication::instance()->thread());
}

void TestVyTranslationLoader::application_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("catalog"); // empty: English
    QTest::addColumn<bool>("inThread");
    QTest::newRow("German") << "de_DE.UTF-8"
                            << "de" << false;
    QTest::newRow("French") << "fr_FR.UTF-8"
                            << "fr" << false;
    QTest::newRow("no catalog: English") << "pt_BR.UTF-8" << QString() << false;
    QTest::newRow("German, application made in a secondary thread") << "de_DE.UTF-8"
                                                                    << "de" << true;
}

void TestVyTranslationLoader::application()
{
    QFETCH(QString, lang);
    QFETCH(QString, catalog);
    QFETCH(bool, inThread);
    const QString dir = m_tmp.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(dir));
    // A gzip stream damaged in its compressed body.
    const QString corrupt = dir + QStringLiteral("/corrupt.tar.gz");
    {
        QByteArray text;
        for (int i = 0; i < 300; ++i)
            text += "line " + QByteArray::number(i) + " of a text\n";
        VyCompressionDevice gz(corrupt, VyCompressionDevice::GZip);
        QVERIFY(gz.open(QIODevice::WriteOnly));
        QCOMPARE(gz.write(text), qint64(text.size()));
        gz.close();
        QByteArray bytes = VyTest::readFile(corrupt);
        for (int i = 40; i < 60; ++i)
            bytes[i] = char(~bytes[i]);
        QVERIFY(VyTest::writeFile(corrupt, bytes));
    }
    // A zip whose first local header has lost its signature, without the
    // end record that leads to its directory.
    const QString zipFile = dir + QStringLiteral("/broken.zip");
    {
        VyZip zip(zipFile);
        QVERIFY(zip.open(QIODevice::WriteOnly));
        QVERIFY(zip.writeFile(QStringLiteral("a.txt"), "some text\n"));
        QVERIFY(zip.close());
        QByteArray bytes = VyTest::readFile(zipFile);
        bytes[2] = 'X';
        bytes.chop(22);
        QVERIFY(VyTest::writeFile(zipFile, bytes));
    }
    QVERIFY(VyTest::writeFile(dir + QStringLiteral("/text.rcc"), "neither an ar archive nor a collection\n"));

    // What the application must print: the messages with the catalog
    // installed here by hand, each different from the English one.
    const QMap<QString, QString> english = TranslationCases::failedOpens(dir);
    QMap<QString, QString> expected = english;
    for (const QString &message : english)
        QVERIFY2(!message.isEmpty() && message != QLatin1String("Unknown error"), qPrintable(message));
    if (!catalog.isEmpty()) {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral(VYPACK_DATA_DIR "/locale/%1/LC_MESSAGES/vypack5_qt.qm").arg(catalog)));
        QCoreApplication::installTranslator(&translator);
        expected = TranslationCases::failedOpens(dir);
        QCoreApplication::removeTranslator(&translator);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QVERIFY2(*it != english.value(it.key()), qPrintable(*it));
    }

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *var : { "LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LANGUAGE" })
        env.remove(QString::fromLatin1(var));
    env.insert(QStringLiteral("LANG"), lang);
    env.insert(QStringLiteral("XDG_DATA_DIRS"),
        QStringLiteral(VYPACK_DATA_DIR ":") + QString::fromLocal8Bit(systemDataDirs()));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_tmp.filePath(QStringLiteral("home")));
    p.setProcessEnvironment(env);
    QStringList args { dir };
    if (inThread)
        args << QStringLiteral("thread");
    p.start(QStringLiteral(VYPACK_BIN_DIR "/../tests/translationprobe"), args);
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QMap<QString, QString> out;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const int tab = line.indexOf('\t');
        if (tab > 0)
            out.insert(QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1)));
    }
    const QString translators = out.take(QStringLiteral("translators"));
    QCOMPARE(out, expected);
    QCOMPARE(translators, catalog.isEmpty() ? QStringLiteral("0\tapp-thread") : QStringLiteral("1\tapp-thread"));
}

void TestVyTranslationLoader::addedSearchPath()
{
    // A locale no other case uses: the added folder stays for the process.
    useDataDir(makeCatalogs({ QStringLiteral("fr_CA"), QStringLiteral("fr") }));
    const QString added = makeCatalogs({ QStringLiteral("fr_CA") });
    VyTranslationLoader::setSystemLocaleForTesting(QStringLiteral("fr_CA"));
    VyTranslationLoader::load(VyTranslationLoader::DoNotCreateWatcher);
    QCOMPARE(hello(), QStringLiteral("fr_CA"));
    removeTranslators();
    // Loaded at once, from the added folder: it comes before the data folders.
    const QString marker = added + QStringLiteral("/locale/fr_CA/LC_MESSAGES/vypack5_qt.qm");
    QVERIFY(QFile::exists(marker));
    Vypack::addTranslationSearchPath(added);
    QCOMPARE(hello(), QStringLiteral("fr_CA"));
    const QList<QTranslator *> translators = QCoreApplication::instance()->findChildren<QTranslator *>();
    QCOMPARE(translators.size(), 1);
    QCOMPARE(translators.first()->filePath(), marker);
}

QTEST_GUILESS_MAIN(TestVyTranslationLoader)
#include "tst_vytranslationloader.moc"
