#ifndef VYTRANSLATIONLOADER_P_H
#define VYTRANSLATIONLOADER_P_H

// Installs the library's message catalog, vypack5_qt.qm, in every application
// that links the library: registered at load time, it runs when the
// application object is made, and again when the application's language
// changes. Catalogs are "locale/<name>/LC_MESSAGES/vypack5_qt.qm" below the
// folders the application added, the generic data locations, and the data
// folder of the prefix the library is installed in, in that order.

#include <QString>

namespace VyTranslationLoader {

enum LoadOptions { CreateWatcher = 0, DoNotCreateWatcher = 1 };

/// Installs the catalog for @p localeDirName; false when there is none or it
/// does not load. A catalog installed before is moved to the front again,
/// not installed a second time.
bool loadTranslation(const QString &localeDirName);
/// "en" first, then the system locale's name, its BCP 47 name, its language.
void load(LoadOptions options);
/// load(CreateWatcher), in the application object's thread.
void loadOnMainThread();

/// Vypack::addTranslationSearchPath: @p path is searched before the others
/// (the latest added first), and the catalogs load again.
void addSearchPath(const QString &path);

/// Tests only: the locale name that stands for the system's; empty restores it.
void setSystemLocaleForTesting(const QString &name);

} // namespace VyTranslationLoader

#endif
