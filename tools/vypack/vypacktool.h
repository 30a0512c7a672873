#ifndef VYPACKTOOL_H
#define VYPACKTOOL_H

// What the parts of the vypack program share: the parsed command line, the
// exit codes, and the entry points of the commands.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

namespace VypackTool {

inline QString tr(const char *text)
{
    return QCoreApplication::translate("VypackTool", text);
}

/// The exit codes the man page promises.
enum ExitCode {
    ExitOk = 0,
    /// Some members were damaged, refused, missing or could not be added; the rest was done.
    ExitPartial = 1,
    /// A usage error, an archive that cannot be read or written, or not an archive at all.
    ExitFatal = 2,
    /// Ctrl-C (or SIGTERM): the work was cancelled and what it was writing removed.
    ExitInterrupted = 130,
};

enum class Command { List, Extract, Create, Add, Test, Cat, Remove };

enum class Overwrite { Replace, Skip, Fail };

struct Options
{
    Command command = Command::List;
    QString archive;
    /// The names after the archive: members to act on, or local files to add.
    QStringList names;
    /// -C: where to extract, or the folder the names to add are relative to.
    QString directory;
    int stripComponents = 0;
    QStringList excludes;
    /// Threads; 0 means one per core.
    int threads = 0;
    bool threadsGiven = false;
    /// The compression level; -1 is the codec's default.
    int level = -1;
    /// --format: the archive type to write, when the name does not tell it.
    QString format;
    Overwrite overwrite = Overwrite::Replace;
    bool json = false;
    bool verbose = false;
    bool quiet = false;
    /// --debug: the library's log shown too.
    bool debug = false;
    /// A password given on the command line (-p) or in a file.
    QString password;
    bool havePassword = false;
    /// --encrypt and --encrypt-names: create and add encrypt what they write.
    bool encrypt = false;
    bool encryptNames = false;
};

/// Parses the arguments after the program name. Returns -1 when the command is
/// to run with @p options, or the exit code to leave with (after --help,
/// --version or a usage error, which it has printed).
int parseCommandLine(const QStringList &args, Options &options);

int runList(const Options &options);
int runExtract(const Options &options);
int runTest(const Options &options);
int runCat(const Options &options);
int runCreate(const Options &options);
int runRemove(const Options &options);

} // namespace VypackTool

#endif
