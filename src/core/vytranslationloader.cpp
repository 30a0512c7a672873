#include "vypack.h"
#include "vytranslationloader_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimerEvent>
#include <QTranslator>

#include <dlfcn.h>
#include <mutex>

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

// Folders the application added, searched first; read from any thread.
std::mutex searchPathsMutex;
QStringList &searchPaths()
{
    static QStringList paths;
    return paths;
}

// The data folder of the prefix the library itself is installed in: an
// application that links it from a prefix off XDG_DATA_DIRS still finds
// the catalogs installed with it.
QString ownDataDir()
{
    static const QString dir = [] {
        Dl_info info {};
        if (!dladdr(reinterpret_cast<const void *>(&ownDataDir), &info) || !info.dli_fname)
            return QString();
        const QString library = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalFilePath();
        if (library.isEmpty())
            return QString();
        return QDir::cleanPath(QFileInfo(library).path() + QLatin1String("/" VYPACK_LIB_TO_DATA));
    }();
    return dir;
}

// The catalog at @p relative below the first folder that has it.
QString locateCatalog(const QString &relative)
{
    {
        const std::lock_guard<std::mutex> lock(searchPathsMutex);
        for (const QString &dir : searchPaths()) {
            const QString path = dir + QLatin1Char('/') + relative;
            if (QFileInfo(path).isFile())
                return path;
        }
    }
    const QString found = QStandardPaths::locate(QStandardPaths::GenericDataLocation, relative);
    if (!found.isEmpty() || ownDataDir().isEmpty())
        return found;
    const QString own = ownDataDir() + QLatin1Char('/') + relative;
    return QFileInfo(own).isFile() ? own : QString();
}

} // namespace

bool loadTranslation(const QString &localeDirName)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString path
        = locateCatalog(QLatin1String("locale/") + localeDirName + QLatin1String("/LC_MESSAGES/vypack5_qt.qm"));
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

void addSearchPath(const QString &path)
{
    {
        const std::lock_guard<std::mutex> lock(searchPathsMutex);
        const QString clean = QDir::cleanPath(path);
        searchPaths().removeAll(clean);
        searchPaths().prepend(clean);
    }
    // Loads in the application's thread, as at start-up; the watcher is
    // there already and is not made twice.
    loadOnMainThread();
}

} // namespace VyTranslationLoader

void Vypack::addTranslationSearchPath(const QString &path)
{
    VyTranslationLoader::addSearchPath(path);
}

// Qt calls pre-routines when the application object is constructed, or at
// once when it exists already (a library loaded later).
static const bool vyTranslationLoaderRegistered = [] {
    qAddPreRoutine(VyTranslationLoader::loadOnMainThread);
    return true;
}();
