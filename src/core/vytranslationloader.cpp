#include "vytranslationloader_p.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimerEvent>
#include <QTranslator>

namespace VyTranslationLoader {
namespace {

QString &localeOverride()
{
    static QString name;
    return name;
}

QLocale systemLocale()
{
    return localeOverride().isEmpty() ? QLocale::system() : QLocale(localeOverride());
}

// The translators installed so far, by catalog file: switching locales back
// and forth reuses them instead of piling up new ones. Touched only in the
// application's thread.
QHash<QString, QPointer<QTranslator>> &installed()
{
    static QHash<QString, QPointer<QTranslator>> translators;
    return translators;
}

// Runs the loading in the application's thread when the application object
// was made in another.
class Loader : public QObject
{
public:
    ~Loader() override = default;

protected:
    void timerEvent(QTimerEvent *) override
    {
        load(CreateWatcher);
        deleteLater();
    }
};

class LanguageChangeWatcher : public QObject
{
public:
    explicit LanguageChangeWatcher(QObject *parent)
        : QObject(parent)
        , m_loadedLocale(systemLocale().name())
    {
    }
    ~LanguageChangeWatcher() override = default;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            const QString name = systemLocale().name();
            // Installing a translator sends this event too; it must not load again.
            if (name != m_loadedLocale) {
                m_loadedLocale = name;
                load(DoNotCreateWatcher);
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString m_loadedLocale;
};

QPointer<LanguageChangeWatcher> &watcher()
{
    static QPointer<LanguageChangeWatcher> w;
    return w;
}

} // namespace

bool loadTranslation(const QString &localeDirName)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString path = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
        QLatin1String("locale/") + localeDirName + QLatin1String("/LC_MESSAGES/vypack5_qt.qm"));
    if (path.isEmpty())
        return false;

    // Installing sends a language-change event, which may load catalogs in
    // turn: no reference into the table is held across it.
    QTranslator *known = installed().value(path);
    if (known && known->parent() == app) {
        // Back to the front, where Qt looks first: the latest choice wins.
        QCoreApplication::removeTranslator(known);
        QCoreApplication::installTranslator(known);
        return true;
    }
    auto *translator = new QTranslator(app);
    if (!translator->load(path)) {
        delete translator;
        return false;
    }
    installed().insert(path, translator);
    QCoreApplication::installTranslator(translator);
    return true;
}

void load(LoadOptions options)
{
    loadTranslation(QStringLiteral("en"));
    const QLocale locale = systemLocale();
    const QString name = locale.name();
    if (name != QLatin1String("en") && !loadTranslation(name) && !loadTranslation(locale.bcp47Name())) {
        const int underscore = name.indexOf(QLatin1Char('_'));
        if (underscore > 0)
            loadTranslation(name.left(underscore));
    }

    QCoreApplication *app = QCoreApplication::instance();
    if (options == CreateWatcher && app && !(watcher() && watcher()->parent() == app)) {
        watcher() = new LanguageChangeWatcher(app);
        app->installEventFilter(watcher());
    }
}

void loadOnMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    if (QThread::currentThread() == app->thread()) {
        load(CreateWatcher);
        return;
    }
    auto *loader = new Loader;
    loader->moveToThread(app->thread());
    QCoreApplication::postEvent(loader, new QTimerEvent(0), Qt::HighEventPriority);
}

void setSystemLocaleForTesting(const QString &name)
{
    localeOverride() = name;
}

} // namespace VyTranslationLoader

// Qt calls pre-routines when the application object is constructed, or at
// once when it exists already (a library loaded later).
static const bool vyTranslationLoaderRegistered = [] {
    qAddPreRoutine(VyTranslationLoader::loadOnMainThread);
    return true;
}();
