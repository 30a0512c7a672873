// vypack: one command-line program for every archive the library reads or
// writes. See vypack(1).

#include "console.h"
#include "vypacktool.h"

#include <QCoreApplication>

using namespace VypackTool;

namespace {

int run(const Options &options)
{
    switch (options.command) {
    case Command::List:
        return runList(options);
    case Command::Extract:
        return runExtract(options);
    case Command::Create:
    case Command::Add:
        return runCreate(options);
    case Command::Test:
        return runTest(options);
    case Command::Cat:
        return runCat(options);
    case Command::Remove:
        return runRemove(options);
    }
    return ExitFatal;
}

} // namespace

int main(int argc, char **argv)
{
    // The application object loads the library's catalog of the user's
    // language, which holds this program's messages too.
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    args.removeFirst();
    Options options;
    const int early = parseCommandLine(args, options);
    if (early >= 0)
        return early;
    setQuiet(options.quiet);
    installLibraryLog(options.debug);
    installInterruptHandler();
    const int code = run(options);
    // A decoding that failed was told as the failure it is.
    const int warnings = libraryWarnings() + (code == ExitFatal ? 0 : decodingWarnings());
    if (warnings == 0 || code == ExitInterrupted)
        return code;
    // A member the library skipped or read around damage is a member not had
    // whole; its log is for developers, so the user hears it from us.
    if (!options.debug)
        printError(tr("the library met problems it worked around; --debug shows them"));
    return qMax(code, int(ExitPartial));
}
